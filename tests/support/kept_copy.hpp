#pragma once

// A sink for the writer's copy that keeps its bytes, as an output would.

#include <cstddef>
#include <string>

#include "calfile/writer/power_delta_writer.hpp"

namespace veltrim::test {

// Keeps the bytes it is given; refuses all after the first `limit`.
class KeptCopy final : public CopySink {
public:
    explicit KeptCopy(std::size_t limit = static_cast<std::size_t>(-1)) : limit_(limit) {}
    [[nodiscard]] bool write(const char* data, std::size_t size) override
    {
        if (size > limit_ - bytes.size())
            return false;
        bytes.append(data, size);
        return true;
    }
    std::string bytes;

private:
    std::size_t limit_;
};

}  // namespace veltrim::test
