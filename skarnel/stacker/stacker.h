// stacker: the indexing arena and its hash maps, used while a segment is being built.
//
// Owns `MemoryArena` (append-only 1 MiB pages addressed by 32-bit `Addr`s, freed only as a whole),
// `SharedArenaHashMap` / `ArenaHashMap` (open addressing; the table holds (address, hash) pairs,
// keys and values live in the arena) and `ExpUnrolledLinkedList` (a byte list of arena blocks of
// doubling size). May use: skarnel/common and the standard library.
//
// Arena limits (an allocation above a page, a 4097th page, a list of 2^32 blocks) are broken
// invariants of the caller and stop the program; nothing here reads stored bytes.
// Thread-compatible: one segment writer owns these at a time.
#pragma once

#include "skarnel/stacker/arena_hashmap.h"
#include "skarnel/stacker/expull.h"
#include "skarnel/stacker/memory_arena.h"
#include "skarnel/stacker/murmurhash2.h"
