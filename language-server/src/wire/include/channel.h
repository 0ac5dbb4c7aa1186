// Rendezvous channels: a send returns only once the receiver has taken the
// value. Senders are counted; releasing the last one closes the channel, and
// releasing the receiver makes every later send fail. The values taken are
// counted too, so that a send that has returned is in the count.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "corvex/expected.h"

namespace corvex::wire {

template <class T> class Sender;
template <class T> class Receiver;
template <class T> class TakenCount;

// Why a receive with a deadline gave no value.
enum class RecvError { Timeout, Closed };

namespace detail {

template <class T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> slot;     // the value on offer, until the receiver takes it
    bool slot_claimed = false; // a sender is waiting for its value to be taken
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::size_t taken = 0; // values the receiver has taken so far
};

} // namespace detail

// Creates a connected sender and receiver.
template <class T> std::pair<Sender<T>, Receiver<T>> make_channel();

// The sending end; copies count as further senders.
template <class T> class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // Hands the value over and waits until the receiver has taken it.
    corvex::Status send(T value) {
        if (!state_) {
            return corvex::unexpected(std::string("sending on a disconnected channel"));
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock,
                             [&] { return !state_->slot_claimed || !state_->receiver_alive; });
        if (!state_->receiver_alive) {
            return corvex::unexpected(std::string("sending on a disconnected channel"));
        }
        state_->slot_claimed = true;
        state_->slot.emplace(std::move(value));
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return !state_->slot || !state_->receiver_alive; });
        const bool taken = !state_->slot.has_value();
        state_->slot.reset();
        state_->slot_claimed = false;
        state_->changed.notify_all();
        if (!taken) {
            return corvex::unexpected(std::string("sending on a disconnected channel"));
        }
        return {};
    }

    // Closes this end early; the same as destroying it.
    void reset() { release(); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
        add_ref();
    }
    void add_ref() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    void release() {
        if (state_) {
            {
                std::lock_guard lock(state_->mutex);
                --state_->senders;
            }
            state_->changed.notify_all();
            state_.reset();
        }
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end; there is exactly one.
template <class T> class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next value; none once every sender is gone.
    std::optional<T> recv() {
        if (!state_) {
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock,
                             [&] { return state_->slot.has_value() || state_->senders == 0; });
        return take(lock);
    }

    // Waits at most `timeout` for the next value.
    corvex::expected<T, RecvError> recv_timeout(std::chrono::milliseconds timeout) {
        if (!state_) {
            return corvex::unexpected(RecvError::Closed);
        }
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->changed.wait_for(
            lock, timeout, [&] { return state_->slot.has_value() || state_->senders == 0; });
        if (!ready) {
            return corvex::unexpected(RecvError::Timeout);
        }
        std::optional<T> value = take(lock);
        if (!value) {
            return corvex::unexpected(RecvError::Closed);
        }
        return std::move(*value);
    }

    // Closes this end early; the same as destroying it.
    void reset() { release(); }

    // Reads the count of values taken, from any thread, also after this end
    // is gone.
    TakenCount<T> taken_count() const { return TakenCount<T>(state_); }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (!state_->slot) {
            return std::nullopt;
        }
        std::optional<T> value = std::move(state_->slot);
        state_->slot.reset();
        ++state_->taken;
        state_->changed.notify_all();
        return value;
    }
    void release() {
        if (state_) {
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_alive = false;
            }
            state_->changed.notify_all();
            state_.reset();
        }
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// How many values a channel's receiver has taken; holds no end of the channel.
template <class T> class TakenCount {
public:
    TakenCount() = default;
    // The count now: every send that has returned successfully is in it.
    std::size_t get() const {
        if (!state_) {
            return 0;
        }
        std::lock_guard lock(state_->mutex);
        return state_->taken;
    }

private:
    friend class Receiver<T>;
    explicit TakenCount(std::shared_ptr<detail::ChannelState<T>> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T> std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace corvex::wire
