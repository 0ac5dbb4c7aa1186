#include "transport.h"

namespace corvex::server {

struct IoThreads::State {};

IoThreads::IoThreads() = default;
IoThreads::IoThreads(IoThreads&&) noexcept = default;
IoThreads& IoThreads::operator=(IoThreads&&) noexcept = default;
IoThreads::~IoThreads() = default;
corvex::expected<void, std::string> IoThreads::join() {
    return {};
}

Transport open_transport(int, int) {
    auto [sender, receiver] = make_channel<Message>();
    return Transport{Connection{std::move(sender), std::move(receiver)}, IoThreads()};
}
Transport open_stdio_transport() {
    return open_transport(0, 1);
}

corvex::expected<nlohmann::json, std::string> initialize(Connection&, nlohmann::json) {
    return corvex::unexpected(std::string("not implemented"));
}

corvex::expected<std::optional<Request>, std::string> handle_shutdown(Connection&, Request request,
                                                                      std::chrono::milliseconds) {
    return std::optional<Request>(std::move(request));
}

std::string render_message(const Message&) {
    return {};
}
std::string dump_json(const nlohmann::json&, std::size_t) {
    return {};
}
nlohmann::json message_to_json(Message) {
    return nullptr;
}
corvex::expected<Message, std::string> message_from_json(nlohmann::json) {
    return corvex::unexpected(std::string("not implemented"));
}

} // namespace corvex::server
