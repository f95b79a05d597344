/*
 * Creates or opens an index in a directory and gives out handles on it and on its segments. The
 * builder looks for the metadata file first: without one it validates its options, writes the file
 * and builds the handle from the same values; with one it loads the stored metadata and requires
 * the schema to match. A handle keeps settings and schema in memory but reads the segment list
 * from the directory on each request, registering it in its inventory. Plugin checks are a
 * separate step that callers run once the plugins have been added.
 */
#include "skarnel/index/index.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace skarnel::index {

namespace {

// The set is ordered, so an error text lists its names the same way however they were found: "b"
// and "a" give "a, b".
std::string join(const std::set<std::string>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ", ";
    out += i;
  }
  return out;
}

// Whether the field counts as fast for sorting; custom fields never do.
bool is_fast(const schema::FieldType& t) {
  using K = schema::FieldTypeKind;
  switch (t.kind()) {
    case K::Str:
      return t.text_options()->fast.is_fast();
    case K::JsonObject:
      return t.json_object_options()->fast.is_fast();
    case K::U64:
    case K::I64:
    case K::F64:
    case K::Bool:
      return t.numeric_options()->fast;
    case K::Date:
      return t.date_options()->fast;
    case K::Bytes:
      return t.bytes_options()->fast;
    case K::IpAddr:
      return t.ip_addr_options()->fast;
    // These kinds have no option to consult. Being fast does not make them sortable:
    // IndexBuilder::validate turns both away, each at a different step.
    case K::Facet:
    case K::TieBreaker:
      return true;
    case K::Custom:
      return false;
  }
  return false;
}

}  // namespace

// Both tokenizer managers start with the defaults, and there are no plugins and no executor;
// whoever builds the handle sets them afterwards.
Index::Index(directory::ManagedDirectory directory, IndexSettings settings, schema::Schema schema,
             SegmentMetaInventory inventory)
    : settings_(std::move(settings)),
      directory_(std::move(directory)),
      schema_(std::move(schema)),
      tokenizers_(tokenizer::TokenizerManager::make_default()),
      fast_field_tokenizers_(tokenizer::TokenizerManager::make_default()),
      inventory_(std::move(inventory)) {}

// Written out because the directory is copied through clone(). A member added to the class must be
// added here too, or copies will silently hold its default value.
Index::Index(const Index& o)
    : custom_plugins_(o.custom_plugins_),
      settings_(o.settings_),
      directory_(o.directory_.clone()),
      schema_(o.schema_),
      tokenizers_(o.tokenizers_),
      fast_field_tokenizers_(o.fast_field_tokenizers_),
      inventory_(o.inventory_),
      search_executor_(o.search_executor_) {}

// Makes the full copy first and then moves it in, so an exception while copying leaves the target
// as it was.
Index& Index::operator=(const Index& o) {
  if (this != &o) *this = Index(o);
  return *this;
}

// Goes through a builder with default settings and tokenizers and no plugins, so an existing index
// with another schema is an error here too.
std::expected<Index, EngineError> Index::open_or_create(std::unique_ptr<directory::Directory> directory,
                                                        schema::Schema schema) {
  IndexBuilder builder;
  builder.schema(std::move(schema));
  return builder.open_or_create(std::move(directory));
}

// A failed lookup is returned as an error and not as "missing"; otherwise open_or_create could
// write a fresh index over an existing one.
std::expected<bool, EngineError> Index::exists(const directory::Directory& directory) {
  auto e = directory.exists(directory::kMetaFilepath);
  if (!e) return std::unexpected(EngineError::from_open_read(e.error()));
  return *e;
}

// Does not look for an existing metadata file; open_or_create does that before calling. The
// directory is synced after the save, so success is reported only once the new file's entry has
// been synced as well.
std::expected<void, EngineError> Index::create(const schema::Schema& schema, const IndexSettings& settings,
                                               const std::vector<SharedPlugin>& custom_plugins,
                                               const directory::ManagedDirectory& directory) {
  IndexMeta meta;
  // Records the extensions of the custom plugins, against which validate_plugins later compares
  // the registered ones.
  for (const auto& p : custom_plugins)
    for (auto ext : p->extensions()) meta.persisted_custom_extensions.emplace_back(ext);
  meta.index_settings = settings;
  meta.schema = schema;
  if (auto s = save_metas(meta, directory); !s) return s;
  if (auto s = directory.sync_directory(); !s) return std::unexpected(EngineError::from_io(s.error()));
  return {};
}

// Takes just the settings and schema from the metadata. Its segments are not kept in the handle;
// load_metas reads them when asked.
Index Index::open_from_metas(directory::ManagedDirectory directory, const IndexMeta& metas,
                             SegmentMetaInventory inventory) {
  return Index(std::move(directory), metas.index_settings, metas.schema, std::move(inventory));
}

// Appends to the list. Adding the same plugin twice makes validate_plugins report its extensions
// as conflicts.
void Index::add_custom_plugins(const std::vector<SharedPlugin>& plugins) {
  custom_plugins_.insert(custom_plugins_.end(), plugins.begin(), plugins.end());
}

Segment Index::new_segment() const {
  return Segment(*this, inventory_.new_segment_meta(SegmentId::generate_random(), 0));
}

std::expected<IndexMeta, EngineError> Index::load_metas() const {
  // The namespace is needed: inside the class the plain name finds the member function, which
  // hides the free one.
  return index::load_metas(directory_, inventory_);
}

std::expected<std::vector<SegmentMeta>, EngineError> Index::searchable_segment_metas() const {
  auto meta = load_metas();
  if (!meta) return std::unexpected(meta.error());
  return std::move(meta->segments);
}

// Checks first that no extension is claimed twice, which needs no file access, and then that the
// registered custom extensions equal the stored ones. Built-in extensions take part in the first
// check only.
std::expected<void, EngineError> Index::validate_plugins() const {
  std::vector<std::vector<std::string_view>> extensions = builtin_plugin_extensions();
  for (const auto& p : custom_plugins_) extensions.push_back(p->extensions());
  // Starting with the reserved names makes a plugin that uses one fail on its first insertion,
  // just like a second claim.
  std::set<std::string> claimed(std::begin(kReservedExtensions), std::end(kReservedExtensions));
  std::set<std::string> conflicts;
  for (const auto& list : extensions)
    for (auto ext : list)
      if (!claimed.emplace(ext).second) conflicts.emplace(ext);
  if (!conflicts.empty())
    return std::unexpected(EngineError::with_text(EngineError::Kind::ConflictingPlugins, join(conflicts)));
  auto meta = load_metas();
  if (!meta) return std::unexpected(meta.error());
  const std::set<std::string> persisted(meta->persisted_custom_extensions.begin(),
                                        meta->persisted_custom_extensions.end());
  std::set<std::string> registered;
  for (const auto& p : custom_plugins_)
    for (auto ext : p->extensions()) registered.emplace(ext);
  // Both inputs are ordered sets, as set_difference requires. With a and b stored and b and c
  // registered, a is missing and c is unexpected; the missing ones are reported first, so that
  // error names a alone.
  std::set<std::string> missing, unexpected;
  std::set_difference(persisted.begin(), persisted.end(), registered.begin(), registered.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(registered.begin(), registered.end(), persisted.begin(), persisted.end(),
                      std::inserter(unexpected, unexpected.end()));
  if (!missing.empty())
    return std::unexpected(EngineError::with_text(EngineError::Kind::MissingPlugin, join(missing)));
  if (!unexpected.empty())
    return std::unexpected(EngineError::with_text(EngineError::Kind::UnexpectedPlugin, join(unexpected)));
  return {};
}

std::expected<FileSlice, OpenReadError> Segment::open_read(const SegmentComponent& component) const {
  return index_.directory().open_read(relative_path(component));
}

std::expected<std::unique_ptr<directory::BufferedFileSink>, OpenWriteError> Segment::open_write(
    const SegmentComponent& component) const {
  return index_.directory().open_write(relative_path(component));
}

IndexBuilder::IndexBuilder()
    : tokenizers_(tokenizer::TokenizerManager::make_default()),
      fast_field_tokenizers_(tokenizer::TokenizerManager::make_default()) {}

IndexBuilder& IndexBuilder::schema(schema::Schema schema) {
  schema_ = std::move(schema);
  return *this;
}

IndexBuilder& IndexBuilder::settings(IndexSettings settings) {
  settings_ = std::move(settings);
  return *this;
}

IndexBuilder& IndexBuilder::tokenizers(tokenizer::TokenizerManager manager) {
  tokenizers_ = std::move(manager);
  return *this;
}

IndexBuilder& IndexBuilder::fast_field_tokenizers(tokenizer::TokenizerManager manager) {
  fast_field_tokenizers_ = std::move(manager);
  return *this;
}

IndexBuilder& IndexBuilder::register_plugin(SharedPlugin plugin) {
  custom_plugins_.push_back(std::move(plugin));
  return *this;
}

std::expected<schema::Schema, EngineError> IndexBuilder::get_expect_schema() const {
  if (!schema_) return std::unexpected(EngineError::missing_argument("schema"));
  return *schema_;
}

// The schema check comes first because the later steps dereference it. Without a sort field
// nothing further needs checking.
std::expected<void, EngineError> IndexBuilder::validate() const {
  auto invalid = [](std::string text) {
    return std::unexpected(EngineError::invalid_argument(std::move(text)));
  };
  if (!schema_) return invalid("no schema passed");
  if (settings_.manual_doc_id_mapping && settings_.sort_by_field)
    return invalid("IndexSettings::manual_doc_id_mapping cannot be combined with sort_by_field");
  if (!settings_.sort_by_field) return {};
  const std::string& name = settings_.sort_by_field->field;
  auto field = schema_->find_field(name);
  if (!field) return invalid("Field to sort index " + name + " not found in schema");
  const schema::FieldType& type = schema_->get_field_entry(*field).field_type();
  using K = schema::FieldTypeKind;
  // Must come before the fast check: is_fast accepts a tie-breaker, and the switch below would let
  // it through by its default case.
  if (type.kind() == K::TieBreaker)
    return invalid("Field " + name + " is a tie-breaker field and cannot be used to sort an index");
  if (!is_fast(type)) {
    return invalid(
        "Field " + name +
        " is no fast field. Field needs to be a single value fast field to be used to sort an index");
  }
  // These kinds can be fast and still not serve as a sort key: a fast Bool field is refused here,
  // while a fast Date field falls to the default and passes.
  switch (type.kind()) {
    case K::Facet:
    case K::Bool:
    case K::JsonObject:
    case K::IpAddr:
      return invalid(
          fmt::format("Unsupported field type in sort_by_field: {}. Supported field types: [I64, U64, F64, "
                      "Date, Str, Bytes] ",
                      schema::type_name(type.value_type())));
    default:
      return {};
  }
}

std::expected<Index, EngineError> IndexBuilder::open_or_create(
    std::unique_ptr<directory::Directory> directory) const {
  // Asked on the plain directory, before wrapping moves it away.
  auto exists = Index::exists(*directory);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    // Runs before the directory is wrapped, so bad options fail before any metadata is written.
    if (auto v = validate(); !v) return std::unexpected(v.error());
    auto managed = directory::ManagedDirectory::wrap(std::move(directory));
    if (!managed) return std::unexpected(managed.error());
    auto schema = get_expect_schema();
    if (!schema) return std::unexpected(schema.error());
    if (auto c = Index::create(*schema, settings_, custom_plugins_, *managed); !c)
      return std::unexpected(c.error());
    // Holds the same settings and schema that were just saved, which is all open_from_metas reads,
    // so the file need not be loaded back.
    IndexMeta meta;
    meta.index_settings = settings_;
    meta.schema = *schema;
    Index index = Index::open_from_metas(std::move(*managed), meta, SegmentMetaInventory());
    index.set_tokenizers(tokenizers_);
    index.set_fast_field_tokenizers(fast_field_tokenizers_);
    index.add_custom_plugins(custom_plugins_);
    return index;
  }
  auto managed = directory::ManagedDirectory::wrap(std::move(directory));
  if (!managed) return std::unexpected(managed.error());
  // The index receives the inventory in which load_metas registered the stored segments.
  SegmentMetaInventory inventory;
  auto meta = load_metas(*managed, inventory);
  if (!meta) return std::unexpected(meta.error());
  Index index = Index::open_from_metas(std::move(*managed), *meta, inventory);
  // The handle has already taken what it needs, so the loaded segment entries are let go here.
  meta->segments.clear();
  index.set_tokenizers(tokenizers_);
  // A schema is required even to open an existing index, since the stored one is compared with it.
  auto expected = get_expect_schema();
  if (!expected) return std::unexpected(expected.error());
  if (!index.schema().field_entries_eq(*expected))
    return std::unexpected(EngineError::schema_error("An index exists but the schema does not match."));
  index.add_custom_plugins(custom_plugins_);
  return index;
}

}  // namespace skarnel::index
