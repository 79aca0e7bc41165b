# Sorts ThreadSanitizer reports (sanitize.sh tsan): a report is the libraries' own only when no frame
# of any of its accesses or locks lies in the project's code: every frame of each such stack outside
# the sanitizer's runtime is in a library built without the sanitizer (Qt's thread pool, its queues,
# GLib's threads on their own memory). Any other report is a finding: a race with an access made by
# or through the project's code (a Qt call of ours whose own code made the access included), a lock
# order or a misused mutex with an act of the project's, and every leaked thread. The sanitizer's own
# suppressions cannot say this: they hide a report when any frame of any of its stacks matches.
# Two exceptions, each a hand-over that a library orders with locks or counts of its own, out of the
# sanitizer's sight, named by the exact pair of calls that make its two accesses (the rules below);
# such a report goes to OUT_OWN with the rule's name after its file.
#   awk -v modules=FILE -v own=OUT_OWN -v found=OUT_FOUND -f tsan-classify.awk REPORT...
# FILE lists the project's module names, one a line, as the reports name them (file names);
# each report is appended whole to OUT_OWN or OUT_FOUND, after a line naming its file.
BEGIN {
  while ((getline m < modules) > 0) projeto[m] = 1
  close(modules)
  # Hand-overs inside a library. Each access of a data race is described as
  # "runtime|first|module|offset|thread|side|kind": the sanitizer's call that made it (free,
  # malloc, pthread_cond_wait ...; empty for plain code), the first function outside the runtime
  # ("" when it has no symbol), that frame's module and offset, the thread's name, "projeto" when
  # any frame of the access is the project's (else "biblioteca"), and "leitura", "escrita" or
  # "atomico". A stack the sanitizer could not restore is "?" throughout. A rule names a pattern for
  # each of the two accesses, in either order; the project's frames may lie below either (our call
  # into the library), which is why these reports would otherwise be findings.
  #
  # A Qt wait condition destroyed on one thread after another waited on it or woke it: it belongs
  # to an object shared by a count inside Qt (a pending D-Bus call, a future), whose last holder
  # destroys it once the count falls to zero. The pthread calls are seen; the count is not.
  regra["condicao-de-espera"] = "^pthread_(mutex|cond)_destroy\\|QWaitCondition::~QWaitCondition\\(\\)\\|"
  outra["condicao-de-espera"] = "^pthread_(cond_(wait|timedwait|clockwait|broadcast|signal)|mutex_(lock|unlock))\\|QWaitCondition::(wait|wakeAll|wakeOne)\\("
  # An event posted to another thread (a queued call, a posted event), deleted by that thread's
  # event loop after delivery: Qt hands it over in the receiving thread's list of posted events,
  # under that list's mutex (a futex of Qt's own, which the sanitizer does not see). The earlier
  # access is the event's allocation on the posting thread.
  regra["evento-postado"] = "^operator delete[^|]*\\|QCoreApplicationPrivate::sendPostedEvents\\("
  outra["evento-postado"] = "^(malloc|calloc|operator new[^|]*)\\|"
  # GLib's own data (main contexts, their wake-up descriptors, hash tables) touched by two threads
  # inside GLib, under GLib's own locks (futexes the sanitizer does not see); the project's frames
  # are only our calls that reach GLib (a Qt thread's event dispatcher made or ended).
  regra["glib"] = "^[^|]*\\|[^|]*\\|lib(glib|gio|gobject)-2\\.0\\.so\\.0\\|"
  outra["glib"] = "^[^|]*\\|[^|]*\\|lib(glib|gio|gobject)-2\\.0\\.so\\.0\\|"
  # libdbus's own data (its messages, strings and connection), touched by two threads inside
  # libdbus under its own locks and atomic counts; the project's frames are only our D-Bus calls
  # through QtDBus below it.
  regra["libdbus"] = "^[^|]*\\|[^|]*\\|libdbus-1\\.so\\.3\\|"
  outra["libdbus"] = "^[^|]*\\|[^|]*\\|libdbus-1\\.so\\.3\\|"
  # Qt's X11 event reader: its thread reads events from libxcb into a queue that the interface
  # thread takes from and frees, ordered by atomics of Qt's own.
  regra["fila-do-xcb"] = "^[^|]*\\|[^|]*\\|(libxcb\\.so\\.1|libQt6XcbQpa\\.so\\.6)\\|[^|]*\\|QXcbEventQueue\\|biblioteca\\|"
  outra["fila-do-xcb"] = "^[^|]*\\|[^|]*\\|(libxcb\\.so\\.1|libQt6XcbQpa\\.so\\.6)\\|"
  # The C library's time zone state, set by tzset (which localtime_r and Qt's local time call) under
  # the C library's internal lock, which the sanitizer does not see: the old zone's name freed by
  # one thread's tzset, strdup'ed by another's (the C library's frames below strdup are not
  # restored). What tzset frees is its own, whatever the other access was.
  regra["fuso-horario"] = "^free\\|tzset_internal\\|libc\\.so\\.6\\|"
  outra["fuso-horario"] = ""
  # The list of a thread's posted events, into which every posting thread inserts (a memmove inside
  # QCoreApplication::postEvent, a function of Qt's own without a symbol: libQt6Core's offset in
  # Debian's Qt 6.4.2) under the list's mutex, a futex of Qt's. Another Qt build misses the offset,
  # and its reports are findings again. The memory is the list's, whatever the other access was.
  regra["lista-de-eventos"] = "^memmove\\|\\|libQt6Core\\.so\\.6\\|0x1edc4c\\|"
  outra["lista-de-eventos"] = ""
  # A QReadWriteLock's private part (a mutex and its wait conditions) taken from Qt's free list,
  # whose blocks Qt allocates (operator new[] inside Qt, without a symbol) and hands to the lock
  # with atomics of its own; the lock's mutex then locked on another thread.
  regra["trava-de-leitura"] = "^pthread_mutex_(lock|unlock|trylock)\\|QReadWriteLock::[^|]*\\|libQt6Core\\.so\\.6\\|"
  outra["trava-de-leitura"] = "^operator new\\[\\][^|]*\\|\\|libQt6Core\\.so\\.6\\|"
  # What Qt's own threads (its network access manager's, its D-Bus connection's, its pools') read or
  # free of data that Qt's code made on another thread and handed over through Qt's queues, its
  # pool's mutex or a count of its own (a task, its runnable, a future's state, a request): that
  # thread's stack is wholly Qt's (no task of ours is running there), the project's frames are on
  # the other side only (our call into Qt), and that side's access is Qt's own code too, no inline
  # code of ours.
  regra["fio-do-qt"] = "^[^|]*\\|[^|]*\\|libQt6[A-Za-z]+\\.so\\.6\\|[^|]*\\|(QNetworkAccessM|QDBusConnection|Thread \\(pooled\\))\\|biblioteca\\|"
  outra["fio-do-qt"] = "^[^|]*\\|[^|]*\\|libQt6[A-Za-z]+\\.so\\.6\\|"
  # An answer that Qt's network thread allocated (a header, a body's bytes), read later by the
  # thread that took the reply through Qt's queued signals, or its shared count changed there (an
  # atomic access); a plain write by that thread, or any access of the network thread other than
  # the allocation, stays a finding.
  regra["resposta-da-rede"] = "^(malloc|realloc)\\|QArrayData::(allocate|reallocateUnaligned)\\(.*\\|QNetworkAccessM\\|biblioteca\\|"
  outra["resposta-da-rede"] = "^(memcmp|memcpy|memmove|strlen)?\\|.*\\|(leitura|atomico)$"
}

function fechar(   r) {
  if (relatorio == "") return
  # Qt's shared data: the project's code changed the count (an atomic access, inlined from Qt's
  # headers) and the library freed the memory later, once its own decrement reached zero; the
  # count orders the two, inside the library.
  if (corrida && nAcessos == 2 && doProjeto == 1 && acessosDoProjeto == 1 && atomicoDoProjeto && liberaNaBiblioteca)
    doProjeto = 0
  nomeDaRegra = ""
  if (corrida && nAcessos == 2 && doProjeto) {
    for (i = 1; i <= 2; ++i) completo[i] = descricao[i] "|" nomeDoFio[fioDoAcesso[i]] "|" (doAcesso[i] ? "projeto" : "biblioteca") "|" tipoDoAcesso[i]
    for (r in regra) {
      if ((completo[1] ~ regra[r] && completo[2] ~ outra[r]) || (completo[2] ~ regra[r] && completo[1] ~ outra[r])) {
        nomeDaRegra = r
        doProjeto = 0
        break
      }
    }
  }
  destino = doProjeto ? found : own
  printf "==== %s%s\n%s", origem, (nomeDaRegra == "" ? "" : " (" nomeDaRegra ")"), relatorio >> destino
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
  split("", descricao)
  split("", fioDoAcesso)
  split("", doAcesso)
  split("", nomeDoFio)
  split("", tipoDoAcesso)
  next
}

relatorio == "" { next }

{ relatorio = relatorio $0 "\n" }

/^SUMMARY: ThreadSanitizer/ { fechar(); next }

# A section of the report: an access ("Write of size 8 at ... by thread T1:", "Previous atomic
# read ...", "Mutex M2 acquired here while holding mutex M1 ...") or what only describes it
# (where the memory came from, how a thread or mutex was made).
/^  Thread T[0-9]+ '/ {
  fio = $2
  nome = $0
  sub(/^  Thread T[0-9]+ '/, "", nome)
  sub(/'.*/, "", nome)
  nomeDoFio[fio] = nome
}

/^  [^ ]/ {
  # The sanitizer writes "Atomic read ..." for the later access, "Previous atomic read ..." for
  # the earlier.
  naAcesso = ($0 ~ /^  (Previous )?([Aa]tomic )?([Rr]ead|[Ww]rite) of size/) ||
             ($0 ~ /^  Mutex .* acquired (here|by)/)
  if (naAcesso) {
    ++nAcessos
    atomico = ($0 ~ /^  (Previous )?[Aa]tomic /)
    primeira = ""
    funcaoDoRuntime = ""
    acessoDoProjeto = 0
    # A stack the sanitizer could not restore matches no rule of its own.
    descricao[nAcessos] = "?|?|?|?"
    tipoDoAcesso[nAcessos] = atomico ? "atomico" : ($0 ~ /[Rr]ead of size/) ? "leitura" : "escrita"
    fioDoAcesso[nAcessos] = ($0 ~ /by main thread/) ? "main" : $0
    sub(/.* by thread /, "", fioDoAcesso[nAcessos])
    sub(/[: ].*/, "", fioDoAcesso[nAcessos])
  }
  next
}

# "#3 func file:line (module+0x1234)": the module's file name is in the last parentheses. Every
# frame of an access counts: the project's code may reach memory through a library (a QString of
# ours grown by Qt's allocator), so its frame may lie below the one that made the access. The first
# frame outside the sanitizer's runtime (its interceptors of malloc, memcpy ...) is the code that
# made the access, which the shared-data rule and the hand-over rules read.
naAcesso && /^    #[0-9]+ / {
  funcao = $0
  sub(/^    #[0-9]+ /, "", funcao)
  sub(/ \([^()]*\)$/, "", funcao)
  sub(/ [^ ]*$/, "", funcao)
  if (match($0, /\(([^()+ ]+)\+0x[0-9a-f]+\)$/)) {
    modulo = substr($0, RSTART + 1, RLENGTH - 2)
    sub(/\+0x[0-9a-f]+$/, "", modulo)
    if (modulo ~ /^libtsan\.so/) {
      if (primeira == "" && funcaoDoRuntime == "") funcaoDoRuntime = funcao
      next
    }
    doFrame = (modulo in projeto)
  } else {
    # A frame without a module: count it as the project's.
    modulo = ""
    doFrame = 1
  }
  if (doFrame && !acessoDoProjeto) {
    acessoDoProjeto = 1
    doAcesso[nAcessos] = 1
    doProjeto = 1
  }
  if (primeira != "") next
  primeira = doFrame ? "projeto" : "biblioteca"
  deslocamento = $0
  sub(/.*\+/, "", deslocamento)
  sub(/\)$/, "", deslocamento)
  descricao[nAcessos] = funcaoDoRuntime "|" (funcao == "<null>" ? "" : funcao) "|" modulo "|" deslocamento
  if (doFrame) {
    ++acessosDoProjeto
    if (atomico) atomicoDoProjeto = 1
  } else if (funcaoDoRuntime ~ /^(free|operator)/) {
    liberaNaBiblioteca = 1
  }
}

END { fechar() }
