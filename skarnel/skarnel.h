// The search engine's public header: what applications include. Index and schema, documents,
// terms and tokenizers, segment readers, the index reader with its searchers, queries and
// collectors. The rest of skarnel/ is private to the engine.
#pragma once

#include "skarnel/collector/collector.h"
#include "skarnel/collector/top_docs.h"
#include "skarnel/common/engine_error.h"
#include "skarnel/core/executor.h"
#include "skarnel/core/searcher.h"
#include "skarnel/directory/mmap_directory.h"
#include "skarnel/index/index.h"
#include "skarnel/indexer/segment_reader.h"
#include "skarnel/query/boolean_query/boolean_query.h"
#include "skarnel/query/query.h"
#include "skarnel/query/range_query/range_query.h"
#include "skarnel/query/regex_query/regex_query.h"
#include "skarnel/query/term_query.h"
#include "skarnel/reader/index_reader.h"
#include "skarnel/schema/document.h"
#include "skarnel/schema/schema.h"
#include "skarnel/schema/term.h"
#include "skarnel/tokenizer/tokenizer_manager.h"
