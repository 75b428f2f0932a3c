// The installed veltrim when the calibration path holds something other than
// a regular file: it must neither block nor read forever.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_paths.hpp"
#include "sandbox/end_to_end.hpp"
#include "sandbox/sandbox.hpp"

namespace veltrim {
namespace {

using Kind = sandbox::FileState::Kind;

using e2e::log_of;
using e2e::Logged;
using e2e::read_source_file;

const char* const installed_veltrim = e2e::veltrim_under_test();
// Where the file or FIFO behind the link stands in the cases that make the calibration path a
// symlink.
constexpr char real_calibration[] = "/opt/norvane/brennik/calibration/real.xml";
// Left by a prepare step whose premise did not hold.
constexpr char premise_failed[] = "/tmp/premise-failed";

const Logged unable_to_read{LOG_ERR, std::string("Unable to read cal file ") + cal_file_path};

// /dev/zero, opened before the sandbox hides the system's /dev, and not
// close-on-exec, so that the tool inherits it.
int zero_device = -1;

// Marks the run as not testing what it claims when `path` is not of the
// type that `is_type` accepts.
void require_type(const char* path, bool (*is_type)(mode_t))
{
    // stat() follows links, so this checks what an open of the path would reach, while seen_as
    // describes the link itself. A failed premise leaves a directory in /tmp, which the tests
    // notice because they compare the whole listing of /tmp.
    struct stat status {};
    if (::stat(path, &status) != 0 || !is_type(status.st_mode))
        ::mkdir(premise_failed, 0755);
}

struct SpecialFile {
    const char* name;
    std::function<void()> plant;
    Kind seen_as;  // what the calibration path holds, links not followed
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name as the parameter.
void PrintTo(const SpecialFile& c, std::ostream* out)
{
    *out << c.name;
}

class EndToEndSpecialFile : public testing::TestWithParam<SpecialFile> {
protected:
    void SetUp() override
    {
        e2e::require_sandbox();
        // Opened once and kept open for the later tests, since plant_link_to_zero_device() builds
        // its link from this number.
        if (zero_device < 0)
            zero_device = ::open("/dev/zero", O_RDONLY);
        ASSERT_GE(zero_device, 0);
    }

    // No calibration is set here: mkfifo, bind, symlink and mkdir all fail on a path that already
    // exists, so the plant step needs it free. A test that wants a regular file sets it
    // afterwards.
    static sandbox::Setup setup_with(std::function<void()> plant)
    {
        sandbox::Setup setup;
        setup.arguments = {"0.1", "64", "5"};
        setup.prepare = std::move(plant);
        setup.observe = {updated_cal_path, cal_file_path};
        setup.list = {"/tmp"};
        return setup;
    }
};

TEST_P(EndToEndSpecialFile, IsLoggedAsUnreadableAndEndsAtOnce)
{
    const sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup_with(GetParam().plant));
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.signal, 0);
    // A calibration file that cannot be read is reported in the log alone; the exit status stays
    // 0.
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(log_of(outcome), std::vector<Logged>{unable_to_read});
    EXPECT_EQ(outcome.files.at(cal_file_path).kind, GetParam().seen_as);
    EXPECT_EQ(outcome.files.at(updated_cal_path).kind, Kind::missing);
    // An empty listing shows two things: the tool left nothing behind, and no prepare step left
    // its premise_failed marker.
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{});
}

void plant_socket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sizeof counts the terminating null, so the memcpy below takes the whole path with its end,
    // and a path too long for sun_path stops the build.
    static_assert(sizeof cal_file_path <= sizeof address.sun_path);
    std::memcpy(address.sun_path, cal_file_path, sizeof cal_file_path);
    // bind() creates the socket's file, and closing the descriptor does not remove it, so the path
    // still holds a socket when the tool runs.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::mkdir(premise_failed, 0755);
    ::close(fd);
    require_type(cal_file_path, [](mode_t mode) { return S_ISSOCK(mode); });
}

// The sandbox has a /dev of its own without devices, so the link goes to
// /dev/zero through the descriptor that the tool inherits.
void plant_link_to_zero_device()
{
    // /proc/self is resolved by whichever process opens the link, so the number must be the same
    // in the tool: descriptor 5 here gives /proc/self/fd/5 there, which works because an inherited
    // descriptor keeps its number.
    const std::string target = "/proc/self/fd/" + std::to_string(zero_device);
    if (::symlink(target.c_str(), cal_file_path) != 0)
        ::mkdir(premise_failed, 0755);
    require_type(cal_file_path, [](mode_t mode) { return S_ISCHR(mode); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, EndToEndSpecialFile, testing::Values(
    SpecialFile{"Fifo",
                [] {
                    ::mkfifo(cal_file_path, 0644);
                    // This also covers a mkfifo that failed: with nothing at the path, stat()
                    // fails and the marker is left. No one opens the FIFO for writing, so a plain
                    // blocking open for reading would wait forever.
                    require_type(cal_file_path, [](mode_t mode) { return S_ISFIFO(mode); });
                },
                Kind::fifo},
    SpecialFile{"SymlinkToAFifo",
                [] {
                    ::mkfifo(real_calibration, 0644);
                    if (::symlink(real_calibration, cal_file_path) != 0)
                        ::mkdir(premise_failed, 0755);
                    // The link is followed here, so a FIFO is expected although seen_as says
                    // symlink.
                    require_type(cal_file_path, [](mode_t mode) { return S_ISFIFO(mode); });
                },
                Kind::symlink},
    SpecialFile{"Socket", plant_socket, Kind::other},
    SpecialFile{"SymlinkToTheZeroDevice", plant_link_to_zero_device, Kind::symlink},
    SpecialFile{"Directory",
                [] {
                    ::mkdir(cal_file_path, 0755);
                    // A directory can be opened read-only; it is read() that fails on it, with
                    // EISDIR.
                    require_type(cal_file_path, [](mode_t mode) { return S_ISDIR(mode); });
                },
                Kind::directory}));

// A suite of its own that borrows SetUp() and setup_with(). Its tests are plain TEST_F and have no
// parameter, so they must not call GetParam().
class EndToEndLinkedCalibration : public EndToEndSpecialFile {};

TEST_F(EndToEndLinkedCalibration, SymlinkToARegularFileIsThatFile)
{
    const std::string example = read_source_file(std::string(VELTRIM_EXAMPLES_DIR) + "/calibration.xml");
    sandbox::Setup setup = setup_with([] {
        // The rename has to come first, as symlink() does not replace an existing file.
        if (std::rename(cal_file_path, real_calibration) != 0 ||
            ::symlink(real_calibration, cal_file_path) != 0)
            ::mkdir(premise_failed, 0755);
    });
    setup.calibration = example;
    const sandbox::Outcome outcome = sandbox::run(installed_veltrim, setup);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(log_of(outcome), (std::vector<Logged>{{LOG_INFO, "Error Summation 450.702026"},
                                                    {LOG_INFO, "Updating Cal File"}}));
    EXPECT_EQ(outcome.files.at(cal_file_path).kind, Kind::symlink);
    // The expected file is the one stored for the arguments 0.1, 64 and 5, which setup_with()
    // passes; changing them there means another expected file here.
    EXPECT_EQ(outcome.files.at(updated_cal_path).content,
              read_source_file(std::string(VELTRIM_TEST_DATA_DIR) + "/run_example/0.1_64_5/update.xml"));
    EXPECT_EQ(outcome.listings.at("/tmp"), std::vector<std::string>{"calibration.xml"});
}

}  // namespace
}  // namespace veltrim
