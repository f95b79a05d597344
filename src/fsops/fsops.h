// Storage roots and file operations: the registered roots (`Roots`, `RootList`), the path rules
// every file command and the file index rely on, folder listing, the one atomic file write of the
// whole program, request decoding of the raw-body commands, the JSON records of the storage
// commands and the commands themselves, batched operations with the trash index beside the
// system trash, and the sync folders. Uses the base layer, the JSON layer, the platform file
// layer and the copy routines of transfers/; reaches the file index and the watchers only through
// `IndexHooks`. Include the narrower headers where only a part is needed (the file index wants
// paths.h and roots.h; the state store wants atomic.h).
#pragma once

#include "fsops/atomic.h"
#include "fsops/batch.h"
#include "fsops/batch_records.h"
#include "fsops/commands.h"
#include "fsops/decode.h"
#include "fsops/listing.h"
#include "fsops/paths.h"
#include "fsops/records.h"
#include "fsops/recycle.h"
#include "fsops/roots.h"
#include "fsops/sync_roots.h"
#include "fsops/trash_index.h"
