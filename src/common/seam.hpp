#pragma once

// The one way a test puts something else in the place of a part of the
// system: the system calls, the threading policy, the log sink, the vector
// target, the creation of threads, the scratch directory.  Each such part
// is a Seam, a value in force that the code reads through get(); a test
// puts another in with a ScopedOverride, which puts the previous one back
// when it goes, on every way out of the test.  (veltrim-inspect does the
// same with the system calls to watch what veltrim's reader reads.)
//
// A seam is read and overridden by one thread at a time: a test overrides
// it before it starts any thread that reads it and restores it after.

#include <type_traits>

namespace veltrim {

template <class T>
class Seam {
public:
    constexpr explicit Seam(T value) : initial_(value), in_force_(value) {}
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;

    // The value in force.
    [[nodiscard]] const T& get() const { return in_force_; }
    // The value the system starts with.
    [[nodiscard]] const T& initial() const { return initial_; }

private:
    template <class U>
    friend class ScopedOverride;

    T exchange(const T& value)
    {
        T previous = in_force_;
        in_force_ = value;
        return previous;
    }

    T initial_;
    T in_force_;
};

// Puts `value` in force in `seam` for as long as it lives, then the value
// that was in force before.  Overrides of one seam end in the reverse order
// of their start, as scopes do.
template <class T>
class [[nodiscard]] ScopedOverride {
public:
    // The value's type is the seam's: a function converts to its pointer.
    ScopedOverride(Seam<T>& seam, const std::type_identity_t<T>& value)
        : seam_(seam), previous_(seam.exchange(value))
    {
    }
    ~ScopedOverride() { seam_.exchange(previous_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Seam<T>& seam_;
    T previous_;
};

}  // namespace veltrim
