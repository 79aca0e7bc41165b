#pragma once

// The heap's free memory handed back to the system after a read of the connection data. Near the
// bound of an answer a read makes and frees, on worker threads, buffers of megabytes and millions
// of small pieces, which malloc keeps resident for good (a freed buffer raises the size it maps
// on its own, so the next ones stay in the arenas); the data itself is a fraction of that.
namespace MemoriaLivre {

// At the program's start: buffers of 256 KiB and more always mapped on their own, so that
// freeing one gives its memory back.
void preparar();

// Once the current event is handled (the caller's swap of the old records included), off the
// interface thread; calls made meanwhile are one.
void devolverDepois();

}  // namespace MemoriaLivre
