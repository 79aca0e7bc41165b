# Reads scripts/lsan.supp, then AddressSanitizer report files; prints the name of each report file
# whose leaks are all set apart: it has a LeakSanitizer report, no other sanitizer error, and every
# direct leak in it was allocated at a "#site" of lsan.supp (the frame under the allocator, frame #1).
# Indirect leaks are what the direct ones hold. Any other leak makes the whole file a finding.
#   awk -f scripts/lsan-classify.awk scripts/lsan.supp REPORT...
FNR == 1 && NR != 1 { judge() }
FNR == NR {
  if ($1 == "#site" && NF >= 2) site[$2] = 1
  next
}
FNR == 1 { file = FILENAME; leaks = 0; other = 0; unnamed = 0; direct = 0 }
/ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer:/ { other = 1 }
/ERROR: LeakSanitizer/ { leaks = 1 }
# A direct leak whose stack ends before frame #1 names no site either.
direct && $1 != "#0" && $1 != "#1" { unnamed = 1; direct = 0 }
/^Direct leak of / { direct = 1; next }
/^Indirect leak of / { next }
direct && $1 == "#1" {
  # The last parenthesised part is the module and offset, with or without a symbol before it.
  if (match($0, /\([^()]*\)$/)) {
    at = substr($0, RSTART + 1, RLENGTH - 2)
    sub(/^.*\//, "", at)
    if (!(at in site)) unnamed = 1
  } else {
    unnamed = 1
  }
  direct = 0
  next
}
END { if (NR != FNR) judge() }
function judge() {
  if (direct) unnamed = 1
  if (file != "" && leaks && !other && !unnamed) print file
  file = ""
}
