// ConnectionSlots: slots of connections, taken from the slowest arriving request when all are used.
#include "connectionslots.h"

#include <algorithm>

ConnectionSlots::Slot::Slot(int s, bool greetedAlready)
    : socket(s), since(qk::clock::ticks()), greeted(greetedAlready) {}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::add(int socket, bool greeted) {
    used_.push_back(std::make_shared<Slot>(socket, greeted));
    return used_.back();
}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::take(int socket, bool greeted) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || static_cast<int>(used_.size()) >= capacity_)
        return nullptr;
    return add(socket, greeted);
}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::displace(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return nullptr;
    if (static_cast<int>(used_.size()) >= capacity_) {
        // Connections closed for others end at once; while as many are still ending, none more is closed.
        auto victim = leaving_ < capacity_ ? slowest(qk::clock::ticks()) : used_.end();
        if (victim == used_.end())
            return nullptr;
        (*victim)->watch.close(ConnectionWatch::Displaced);
        used_.erase(victim);
        ++leaving_;
    }
    return add(socket, true);
}

void ConnectionSlots::give(const std::shared_ptr<Slot> &slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
    for (auto it = used_.begin(); it != used_.end(); ++it)
        if (*it == slot) {
            used_.erase(it);
            return;
        }
    --leaving_; // its slot had been taken for another
}

bool ConnectionSlots::anyArriving() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &s : used_)
        if (s->watch.receiving && !s->watch.closing())
            return true;
    return false;
}

int ConnectionSlots::endArriving() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    int ended = 0;
    for (const auto &s : used_)
        if (s->watch.receiving) {
            s->watch.close(ConnectionWatch::Stopping);
            ++ended;
        }
    return ended;
}

int ConnectionSlots::served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(
        std::count_if(used_.begin(), used_.end(), [](const auto &s) { return !s->watch.receiving; }));
}

bool ConnectionSlots::waitEmpty(const qk::clock::Deadline &deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline.remaining(), [this] { return used_.empty() && leaving_ == 0; });
}

int ConnectionSlots::endAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &s : used_)
        s->watch.cut(s->socket);
    return static_cast<int>(used_.size());
}

std::vector<std::shared_ptr<ConnectionSlots::Slot>>::iterator ConnectionSlots::slowest(uint64_t now) {
    auto found = used_.end();
    double lowest = 0;
    bool behind = false; // found is below the rate on schedule
    int arriving = 0;    // requests past their grace that still arrive
    for (auto it = used_.begin(); it != used_.end(); ++it) {
        const Slot &s = **it;
        uint64_t age = now - s.since;
        if (!s.watch.receiving || s.watch.closing() || age < kGraceMs)
            continue;
        ++arriving;
        double rate = static_cast<double>(s.watch.received) * 1000.0 / static_cast<double>(age);
        bool below = rate < kOnScheduleBytesPerSecond;
        // used_ is in the order the slots were taken: the first of equals is the oldest.
        if (found == used_.end() || (below && !behind) || (below == behind && rate < lowest)) {
            found = it;
            lowest = rate;
            behind = below;
        }
    }
    // Requests on schedule keep their slots while they hold at most half of them.
    if (!behind && arriving * 2 <= capacity_)
        return used_.end();
    return found;
}
