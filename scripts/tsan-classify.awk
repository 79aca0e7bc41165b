# Sorts ThreadSanitizer reports (sanitize.sh tsan): a report is the libraries' own only when no frame
# of any of its accesses or locks lies in the project's code: every frame of each such stack outside
# the sanitizer's runtime is in a library built without the sanitizer (Qt's thread pool, its queues,
# GLib's threads on their own memory). Any other report is a finding: a race with an access made by
# or through the project's code (a Qt call of ours whose own code made the access included), a lock
# order or a misused mutex with an act of the project's, and every leaked thread. The sanitizer's own
# suppressions cannot say this: they hide a report when any frame of any of its stacks matches.
#   awk -v modules=FILE -v own=OUT_OWN -v found=OUT_FOUND -f tsan-classify.awk REPORT...
# FILE lists the project's module names, one a line, as the reports name them (file names);
# each report is appended whole to OUT_OWN or OUT_FOUND, after a line naming its file.
BEGIN {
  while ((getline m < modules) > 0) projeto[m] = 1
  close(modules)
}

function fechar() {
  if (relatorio == "") return
  # Qt's shared data: the project's code changed the count (an atomic access, inlined from Qt's
  # headers) and the library freed the memory later, once its own decrement reached zero; the
  # count orders the two, inside the library.
  if (corrida && nAcessos == 2 && doProjeto == 1 && acessosDoProjeto == 1 && atomicoDoProjeto && liberaNaBiblioteca)
    doProjeto = 0
  destino = doProjeto ? found : own
  printf "==== %s\n%s", origem, relatorio >> destino
  relatorio = ""
}

FNR == 1 { fechar() }

/WARNING: ThreadSanitizer:/ {
  fechar()
  relatorio = $0 "\n"
  origem = FILENAME
  corrida = ($0 ~ /data race/)
  # A leaked thread has no access to judge by; any other report's first stack (a mutex misused,
  # a signal) is the act itself.
  doProjeto = ($0 ~ /thread leak/)
  naAcesso = !corrida
  nAcessos = 0
  acessosDoProjeto = 0
  atomicoDoProjeto = 0
  liberaNaBiblioteca = 0
  next
}

relatorio == "" { next }

{ relatorio = relatorio $0 "\n" }

/^SUMMARY: ThreadSanitizer/ { fechar(); next }

# A section of the report: an access ("Write of size 8 at ... by thread T1:", "Previous atomic
# read ...", "Mutex M2 acquired here while holding mutex M1 ...") or what only describes it
# (where the memory came from, how a thread or mutex was made).
/^  [^ ]/ {
  naAcesso = ($0 ~ /^  (Previous )?(atomic )?([Rr]ead|[Ww]rite) of size/) ||
             ($0 ~ /^  Mutex .* acquired (here|by)/)
  if (naAcesso) {
    ++nAcessos
    atomico = ($0 ~ /^  (Previous )?atomic /)
    primeira = ""
    funcaoDoRuntime = ""
    acessoDoProjeto = 0
  }
  next
}

# "#3 func file:line (module+0x1234)": the module's file name is in the last parentheses. Every
# frame of an access counts: the project's code may reach memory through a library (a QString of
# ours grown by Qt's allocator), so its frame may lie below the one that made the access. The first
# frame outside the sanitizer's runtime (its interceptors of malloc, memcpy ...) is the code that
# made the access, which only the shared-data rule above reads.
naAcesso && /^    #[0-9]+ / {
  if (match($0, /\(([^()+ ]+)\+0x[0-9a-f]+\)$/)) {
    modulo = substr($0, RSTART + 1, RLENGTH - 2)
    sub(/\+0x[0-9a-f]+$/, "", modulo)
    if (modulo ~ /^libtsan\.so/) {
      if (primeira == "") funcaoDoRuntime = $2
      next
    }
    doFrame = (modulo in projeto)
  } else {
    # A frame without a module: count it as the project's.
    doFrame = 1
  }
  if (doFrame && !acessoDoProjeto) {
    acessoDoProjeto = 1
    doProjeto = 1
  }
  if (primeira != "") next
  primeira = doFrame ? "projeto" : "biblioteca"
  if (doFrame) {
    ++acessosDoProjeto
    if (atomico) atomicoDoProjeto = 1
  } else if (funcaoDoRuntime ~ /^(free|operator)$/) {
    liberaNaBiblioteca = 1
  }
}

END { fechar() }
