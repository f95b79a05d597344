// Mail files: .eml through the MIME parser, .msg through the compound-file reader.
#include "extract/mail.h"

#include <gmime/gmime.h>
#include <gsf/gsf.h>

#include <mutex>

#include "extract/extract.h"

namespace tolvenar::extract {

namespace {

// Sets up both libraries once, whichever thread comes first, while others wait for it to finish.
// The two functions that take bytes call it before they touch either library.
void init_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    gsf_init();
  });
}

// Drops one reference when the scope ends, on early returns too. It must not be copied, since each
// copy would drop the same reference again.
template <class T>
struct GUnref {
  T* p;
  ~GUnref() {
    if (p) g_object_unref(p);
  }
};

// Appends to list, so members of a group join the same line through the recursive call. The
// group's own name is left out.
void add_addresses(std::string& list, InternetAddressList* addresses) {
  if (!addresses) return;
  int n = internet_address_list_length(addresses);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(addresses, i);
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      add_addresses(list, internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
      continue;
    }
    const char* name = internet_address_get_name(a);
    const char* addr = INTERNET_ADDRESS_IS_MAILBOX(a)
                           ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))
                           : nullptr;
    std::string one;
    // An empty string counts as missing, so an address with a blank name is written without angle
    // brackets.
    bool has_name = name && *name, has_addr = addr && *addr;
    if (has_name && has_addr)
      one = fmt::format("{} <{}>", name, addr);
    else if (has_name)
      one = name;
    else if (has_addr)
      one = addr;
    else
      continue;
    // The comma is added only once there is something to append, so a skipped address leaves no
    // stray separator.
    if (!list.empty()) list += ", ";
    list += one;
  }
}

// Bodies and file names are gathered apart, so that all bodies come before the names whatever the
// order of the parts.
struct PartWalk {
  std::string bodies;
  std::string names;
};

void visit_part(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  auto* walk = static_cast<PartWalk*>(data);
  // Multipart containers are passed over here, as the walk visits their children by itself.
  if (!GMIME_IS_PART(part)) return;
  GMimePart* p = GMIME_PART(part);
  GMimeContentType* type = g_mime_object_get_content_type(part);
  bool attachment = g_mime_part_is_attachment(p);
  // A text file sent as an attachment fails this test and leaves only its name.
  if (!attachment && GMIME_IS_TEXT_PART(part) &&
      (g_mime_content_type_is_type(type, "text", "plain") ||
       g_mime_content_type_is_type(type, "text", "html"))) {
    // The returned string belongs to the caller and may be null. It is copied into body before it
    // is freed.
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    std::string body = utf8_lossy(text ? text : "");
    g_free(text);
    if (g_mime_content_type_is_type(type, "text", "html")) body = html_to_text(body);
    walk->bodies += body;
    walk->bodies.push_back('\n');
    return;
  }
  const char* name = g_mime_part_get_filename(p);  // disposition filename, else content-type name
  // Also reached by inline images and by text of other subtypes, which leave a name if they have
  // one.
  if (name && *name) {
    walk->names += name;
    walk->names.push_back('\n');
  }
}

// A last line without a line feed counts too: a, line feed, b gives 2, and an empty text gives 0.
size_t count_lines(std::string_view text) {
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

std::string msg_of(GsfInfile* file) {
  static constexpr std::string_view kIds[] = {"0037", "0C1A", "0C1F", "0E04", "0E03", "1000"};
  std::string out;
  // The output follows the order of kIds. For each id the 001F stream is preferred, and 001E is
  // read only if the first is absent.
  for (auto id : kIds) {
    auto v = msg_property(file, fmt::format("__substg1.0_{}001F", id));
    if (!v) v = msg_property(file, fmt::format("__substg1.0_{}001E", id));
    if (!v) continue;
    auto t = trim_space(*v);
    if (t.empty()) continue;
    out.append(t);
    out.push_back('\n');
  }
  // Each property found adds at least one line, so five short ones stay below six and the HTML
  // stream is added. Its name does not end in 001F, so msg_property decodes it as Windows-1252.
  if (count_lines(out) < 6)
    if (auto html = msg_property(file, "__substg1.0_10130102")) out += html_to_text(*html);
  return out;
}

Res<std::string> msg_from_input(GsfInput* input) {
  GError* err = nullptr;
  GsfInfile* file = gsf_infile_msole_new(input, &err);
  if (!file) {
    // The message is copied before the error that owns it is freed. A failure without an error
    // object gets a fixed text.
    std::string text = err && err->message ? err->message : "not a compound file";
    if (err) g_error_free(err);
    return fail(text);
  }
  GUnref<GsfInfile> hold{file};
  return msg_of(file);
}

}  // namespace

std::optional<std::string> msg_property(GsfInfile* file, std::string_view stream_name) {
  std::string name(stream_name);
  GsfInput* in = gsf_infile_child_by_name(file, name.c_str());
  if (!in) return std::nullopt;
  GUnref<GsfInput> hold{in};
  std::string bytes;
  // In steps, so a stream size the file cannot back allocates nothing.
  while (gsf_input_remaining(in) > 0) {
    // The last step is just the rest: 70000 bytes are read as 65536 and then 4464. The data
    // belongs to the input and holds only until the next read, so it is appended at once.
    size_t step = static_cast<size_t>(std::min<gsf_off_t>(gsf_input_remaining(in), 65536));
    const guint8* data = gsf_input_read(in, step, nullptr);
    if (!data) return std::nullopt;
    bytes.append(reinterpret_cast<const char*>(data), step);
  }
  // The name's ending chooses the decoder: 001F is little-endian UTF-16, all others Windows-1252.
  // Zero characters at the end are then removed.
  std::string text = stream_name.ends_with("001F") ? decode_utf16(bytes, false) : decode_windows_1252(bytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string eml_bytes_text(std::string_view bytes) {
  init_libraries();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GUnref<GMimeStream> hold_stream{stream};
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GUnref<GMimeParser> hold_parser{parser};
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  // An unparsable mail gives empty text and no error, so eml_text fails only when reading the file
  // does.
  if (!msg) return {};
  GUnref<GMimeMessage> hold_msg{msg};
  std::string out;
  if (const char* subject = g_mime_message_get_subject(msg)) out += subject;
  // Written even without a subject, so the addresses never land on the first line.
  out.push_back('\n');
  // From, To and Cc each get one line, left out when empty. The lists belong to the message and
  // are not released here.
  for (InternetAddressList* list :
       {g_mime_message_get_from(msg), g_mime_message_get_to(msg), g_mime_message_get_cc(msg)}) {
    std::string line;
    add_addresses(line, list);
    if (line.empty()) continue;
    out += line;
    out.push_back('\n');
  }
  PartWalk walk;
  g_mime_message_foreach(msg, visit_part, &walk);
  out += walk.bodies;
  out += walk.names;
  // Headers and file names have not been checked for valid UTF-8 so far, so the whole text passes
  // through once more.
  return utf8_lossy(out);
}

Res<std::string> eml_text(const std::string& path) {
  // At most kMailCap bytes are parsed, so text beyond that in a longer file is not found.
  auto bytes = read_capped(path, kMailCap);
  if (!bytes) return std::unexpected(bytes.error());
  return eml_bytes_text(*bytes);
}

Res<std::string> msg_bytes_text(std::string_view bytes) {
  init_libraries();
  // FALSE means the input borrows the bytes, which must outlive it. It is released on return, and
  // the result is a string of its own.
  GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                         static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (!input) return fail("not a compound file");
  GUnref<GsfInput> hold{input};
  return msg_from_input(input);
}

Res<std::string> msg_text(const std::string& path) {
  auto bytes = read_capped(path, kMailCap);
  if (!bytes) return std::unexpected(bytes.error());
  return msg_bytes_text(*bytes);
}

}  // namespace tolvenar::extract
