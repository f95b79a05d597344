// The exchange with the front end: requests and pairings wait on one-shot channels that the
// commands api_respond and api_pair_answer fill.
#include "api/codec.h"
#include "api/server.h"

namespace tolvenar::api {

namespace {

template <class T>
std::string payload_or_null(const T& record) {
  std::string out;
  json::Writer w(out);
  write_json(w, record);
  return w.ok() ? out : "null";
}

// Removes and gives the waiting entry of `id`; none when there is none or the lock is broken.
template <class Map>
auto take_entry(Guarded<Map>& table, uint64_t id) -> typename Map::mapped_type {
  auto l = table.lock();
  if (l.broken()) return nullptr;
  auto it = l->find(id);
  if (it == l->end()) return nullptr;
  auto sender = std::move(it->second);
  l->erase(it);
  return sender;
}

template <class Map>
void drop_entry(Guarded<Map>& table, uint64_t id) {
  auto l = table.lock();
  if (!l.broken()) l->erase(id);
}

Reply not_ready() {
  return error_response(503,
                        tr("Tolvenar Doraduza ist noch nicht bereit (App startet bzw. ist nicht angemeldet).",
                           "Tolvenar Doraduza isn't ready yet (the app is starting or not signed in)."));
}

ApiState::PairRefusal pair_not_ready() {
  return {503, tr("Tolvenar Doraduza ist noch nicht bereit.", "Tolvenar Doraduza isn't ready yet.")};
}

// Ends every wait of a table: their senders are gone with the page.
template <class Map>
void abandon_all(Guarded<Map>& table) {
  Map waiting;
  {
    auto l = table.lock();
    if (l.broken()) return;
    waiting.swap(*l);
  }
  for (auto& [id, channel] : waiting) channel->abandon();
}

}  // namespace

Reply ApiState::forward_to_app(ApiRequest request) {
  if (!attached.load()) return not_ready();
  request.id = next_id.fetch_add(1);
  auto channel = std::make_shared<OneShot<Reply>>();
  {
    // With a broken table the request is still announced, but no reply can reach it.
    auto l = replies.lock();
    if (!l.broken()) (*l)[request.id] = channel;
  }
  // The page may have gone since the check, before the entry was there to be ended with it.
  if (!attached.load()) {
    drop_entry(replies, request.id);
    return not_ready();
  }
  (void)emit->emit("api-request", payload_or_null(request));
  auto reply = channel->receive(clock, kReplyWait);
  drop_entry(replies, request.id);
  if (reply.value) return std::move(*reply.value);
  if (reply.abandoned) return not_ready();
  return error_response(
      504, tr("Keine Antwort der App (Zeitüberschreitung).", "No response from the app (timeout)."));
}

std::expected<PairResult, ApiState::PairRefusal> ApiState::pair(std::string_view name,
                                                                std::vector<Scope> scopes) {
  using R = std::unexpected<PairRefusal>;
  if (!attached.load()) return R(pair_not_ready());
  uint64_t id = next_id.fetch_add(1);
  auto channel = std::make_shared<OneShot<PairAnswer>>();
  {
    auto l = pairings.lock();
    if (l.broken()) return R({500, std::string(kPoisoned)});
    if (!l->empty()) return R({429, tr("Es wartet schon eine Freigabe.", "An approval is already pending.")});
    (*l)[id] = channel;
  }
  if (!attached.load()) {  // gone since the check, as for a request
    drop_entry(pairings, id);
    return R(pair_not_ready());
  }
  std::string announced = cut_chars(trim_unicode(name), 80);
  if (announced.empty()) announced = "MCP-Client";
  (void)emit->emit("api-pair", payload_or_null(PairRequest{id, announced, scopes}));
  auto received = channel->receive(clock, kPairWait);
  auto& answer = received.value;
  drop_entry(pairings, id);
  std::string closed;
  json::Writer(closed).begin_object().field("id", id).end_object();
  (void)emit->emit("api-pair-closed", std::move(closed));
  if (received.abandoned) return R(pair_not_ready());
  if (!answer)
    return R(
        {408, tr("Keine Freigabe in der App (Zeitüberschreitung).", "Not approved in the app (timeout).")});
  if (!answer->approve) return R({403, tr("In der App abgelehnt.", "Declined in the app.")});

  auto l = clients.lock();
  if (l.broken()) return R({500, std::string(kPoisoned)});
  auto created = create_client(*l, answer->name ? *answer->name : announced,
                               answer->scopes ? std::move(*answer->scopes) : std::move(scopes),
                               answer->confirm.value_or(Confirm::kAll), true, api_timestamp(clock));
  if (!created) return R({500, created.error()});
  (void)emit->emit("api-clients", "null");
  return std::move(*created);
}

void api_page_gone(ApiState& s) {
  // The flag first: a request entered after the sweep sees it and does not wait.
  s.attached.exchange(false, std::memory_order_seq_cst);
  abandon_all(s.replies);
  abandon_all(s.pairings);
}

bool api_respond(ApiState& s, uint64_t id, Reply reply) {
  auto sender = take_entry(s.replies, id);
  return sender && sender->send(std::move(reply));
}

bool api_pair_answer(ApiState& s, uint64_t id, PairAnswer answer) {
  auto sender = take_entry(s.pairings, id);
  return sender && sender->send(std::move(answer));
}

}  // namespace tolvenar::api
