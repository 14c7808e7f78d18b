// ConnectionSlots: slots of connections, taken from the slowest when all are used.
#include "connectionslots.h"

ConnectionSlots::Slot::Slot(int s) : socket(s), accepted(qk::clock::ticks()) {}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::take(int socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (static_cast<int>(used_.size()) >= capacity_) {
        // Connections closed for others end at once; while as many are still ending, none more is closed.
        auto victim = leaving_ < capacity_ ? slowest(qk::clock::ticks()) : used_.end();
        if (victim == used_.end())
            return nullptr;
        (*victim)->watch.close();
        used_.erase(victim);
        ++leaving_;
    }
    used_.push_back(std::make_shared<Slot>(socket));
    return used_.back();
}

void ConnectionSlots::give(const std::shared_ptr<Slot> &slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = used_.begin(); it != used_.end(); ++it)
        if (*it == slot) {
            used_.erase(it);
            return;
        }
    --leaving_; // its slot had been taken for another
}

std::vector<std::shared_ptr<ConnectionSlots::Slot>>::iterator ConnectionSlots::slowest(uint64_t now) {
    auto found = used_.end();
    double lowest = 0;
    for (auto it = used_.begin(); it != used_.end(); ++it) {
        const Slot &s = **it;
        uint64_t age = now - s.accepted;
        if (!s.watch.receiving || s.watch.closing() || age < kGraceMs)
            continue;
        double rate = static_cast<double>(s.watch.received) * 1000.0 / static_cast<double>(age);
        if (rate >= kOnScheduleBytesPerSecond)
            continue;
        // used_ is in the order of accepting: the first of equals is the oldest.
        if (found == used_.end() || rate < lowest) {
            found = it;
            lowest = rate;
        }
    }
    return found;
}
