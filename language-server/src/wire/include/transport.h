// The LSP base-protocol transport: Content-Length framing of JSON-RPC messages
// over two file descriptors, read and written by threads of its own and handed
// to the main thread through rendezvous channels.
#pragma once

#include <memory>
#include <string>

#include "channel.h"
#include "corvex/expected.h"
#include "jsonrpc.h"

namespace corvex::wire {

// Success, or the text of a failure that ends the run: what a send, a handler
// and the run give.

// The main thread's ends of the transport's two channels.
struct Connection {
    Sender<Message> sender;     // to the writer thread
    Receiver<Message> receiver; // from the reader thread
};

// The transport's reader and writer threads.
class IoThreads {
public:
    IoThreads();
    IoThreads(IoThreads&&) noexcept;
    // Leaves the threads held before behind, as the destructor does.
    IoThreads& operator=(IoThreads&&) noexcept;
    // Threads never joined are detached, once the writer has written whole
    // every message that it had taken (every send that has returned); a
    // write that an editor which stopped reading keeps blocked is waited
    // for at most a few seconds.
    ~IoThreads();
    // Waits for both threads; the reader's failure, else the writer's, else success.
    Status join();

    struct State;

private:
    friend struct TransportAccess;
    void leave_behind() noexcept;
    std::unique_ptr<State> state_;
};

// An open transport: the main thread's channel ends and the thread handle.
struct Transport {
    Connection connection;
    IoThreads io_threads;
};

// Starts reading `input_fd` and writing `output_fd`; both stay owned by the
// caller and must stay open until the threads are joined or the process ends.
// Both threads are needed for a run, so a thread that cannot start is a
// failure of the open (nothing is left running).
corvex::expected<Transport, std::string> open_transport(int input_fd, int output_fd);

} // namespace corvex::wire
