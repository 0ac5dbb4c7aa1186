// The transport's framing reader on arbitrary bytes, delivered in packets of a
// fuzzed size so that headers and bodies straddle reads. Raw mode: the reader
// ends (with or without an error) and never yields more messages than the
// stream has Content-Length headers. Round-trip mode: payloads framed with
// varied headers all arrive, intact and in order, and the reader ends cleanly.
#include "fuzz_support.h"

#include "corvex/util/utf8.h"
#include "transport.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using corvex::fuzz::check;
using namespace corvex::wire;

// Headers that all frame a payload of `length` bytes.
std::string header(std::size_t variant, std::size_t length) {
    const std::string n = std::to_string(length);
    switch (variant % 5) {
    case 0:
        return "Content-Length: " + n + "\r\n\r\n";
    case 1:
        return "content-length:" + n + "\r\n\r\n";
    case 2:
        return "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nCONTENT-LENGTH: \t" + n +
               " \t\r\n\r\n";
    case 3:
        return "Content-Length: " + n + "\n\n";
    default:
        return "Content-Length: 1\r\nContent-Length: " + n + "\r\n\r\n";
    }
}

std::size_t count_length_headers(std::string_view stream) {
    std::string lower(stream);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::size_t count = 0;
    for (auto at = lower.find("content-length"); at != std::string::npos;
         at = lower.find("content-length", at + 1)) {
        ++count;
    }
    return count;
}

struct Run {
    std::vector<Message> messages;
    corvex::Status joined;
};

// Feeds `stream` through a packet socket in packets of `chunk` bytes and
// collects what the transport reads from it. At most 4 packets are written:
// they must all fit in the socket's buffer before the reading, and each read
// costs the reader a 64 KiB buffer fill, which under coverage dominated the
// run time; 4 still let headers and bodies straddle reads.
Run run_transport(std::string_view stream, std::size_t chunk) {
    chunk = std::max(chunk, stream.size() / 4 + 1);
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0, "socketpair");
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t take = std::min(chunk, stream.size() - at);
        check(::write(fds[1], stream.data() + at, take) == static_cast<ssize_t>(take), "write");
    }
    ::close(fds[1]);
    static const int null_fd = ::open("/dev/null", O_WRONLY);
    auto opened = open_transport(fds[0], null_fd);
    check(opened.has_value(), "open_transport");
    Transport& transport = *opened;
    Run run;
    while (auto message = transport.connection.receiver.recv()) {
        run.messages.push_back(std::move(*message));
    }
    transport.connection.sender.reset();
    run.joined = transport.io_threads.join();
    ::close(fds[0]);
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t chunk = std::max<std::size_t>(1, data[0] >> 1);

    if ((data[0] & 1) == 0) {
        const Run run = run_transport(rest, chunk);
        check(run.messages.size() <= count_length_headers(rest),
              "more messages than Content-Length headers");
        if (!run.joined) {
            check(!run.joined.error().empty(), "empty reader error");
        }
        return 0;
    }

    // Payloads separated by 0xFF bytes, each sent as the params of a notification.
    std::vector<std::string> payloads;
    std::string stream;
    std::size_t start = 0;
    while (start <= rest.size() && payloads.size() < 32) {
        std::size_t end = rest.find('\xFF', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        payloads.push_back(corvex::util::lossy_utf8(rest.substr(start, end - start)));
        const nlohmann::json message = {
            {"jsonrpc", "2.0"}, {"method", "m"}, {"params", payloads.back()}};
        const std::string body = message.dump();
        stream += header(payloads.size() + end, body.size()) + body;
        start = end + 1;
    }
    const Run run = run_transport(stream, chunk);
    check(static_cast<bool>(run.joined), "reader failed on a well-framed stream");
    check(run.messages.size() == payloads.size(), "a framed message was lost or split");
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const auto* notification = std::get_if<Notification>(&run.messages[i]);
        check(notification != nullptr && notification->method == "m" &&
                  notification->params == payloads[i],
              "a framed message arrived changed");
    }
    return 0;
}
