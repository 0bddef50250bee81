// SPDX-License-Identifier: MIT
// Members through which a whole record can be assigned: the library's state returns to its load
// state by one assignment, although the fields that other threads read without the call lock are
// atomics and the reply sink has a lock of its own. The record is assigned only while no other
// thread is in the library (the receive thread ended, no call running); each atomic field is then
// one store.
#pragma once
#include <atomic>
#include <mutex>

namespace kel::platform {

template <typename T>
struct AssignableAtomic : std::atomic<T> {
  constexpr AssignableAtomic() noexcept : std::atomic<T>(T{}) {}
  constexpr AssignableAtomic(T value) noexcept : std::atomic<T>(value) {}  // NOLINT: as std::atomic
  AssignableAtomic(const AssignableAtomic& other) noexcept : std::atomic<T>(other.load()) {}
  AssignableAtomic& operator=(const AssignableAtomic& other) noexcept {
    this->store(other.load());
    return *this;
  }
  using std::atomic<T>::operator=;
};

// A lock that stays what it is when the record holding it is assigned.
struct AssignableLock : std::mutex {
  AssignableLock() noexcept = default;
  AssignableLock(const AssignableLock& /*other*/) noexcept {}
  AssignableLock& operator=(const AssignableLock& /*other*/) noexcept { return *this; }
};

}  // namespace kel::platform
