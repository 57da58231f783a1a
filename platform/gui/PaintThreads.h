#pragma once

// Qt paints large areas in parallel on its global thread pool, and waits without end for a part
// whose thread could not be started (as when the address space is used up). So the pool's few
// threads are made at the start, with small stacks, and kept: none has to be made later.
void KeepPaintThreads();
