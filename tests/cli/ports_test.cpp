// SPDX-License-Identifier: MIT
// Ports as a commissioning engineer meets them: the device names people type,
// the list of serial ports, and the true reason when a port does not open,
// with its fix. Against the simulator on a pty; the listing also against a
// sysfs tree made here, as a machine with USB adapters has it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/fixture.h"

namespace {

namespace fs = std::filesystem;
using vidid::cli_test::Args;
using vidid::cli_test::kVidid;
using vidid::cli_test::Lines;
using vidid::cli_test::Outcome;
using vidid::cli_test::Show;
using vidid::cli_test::SimulatedController;
using vidid::host::WorkingFolder;

const std::string kSelf = std::to_string(::getpid()) + " (vidid_cli_tests)";

// ---- device names

TEST(DeviceNames, ADevicePathReachesTheDriverAsTheNameItTakes) {
    // /dev/ttyUSB77 has 13 characters; the driver gets ttyUSB77, its own name for it.
    const Outcome outcome = vidid::cli_test::Run(
        {kVidid, "read", "--port", "/dev/ttyUSB77", "005000", "--driver-log", "all"});
    EXPECT_EQ(outcome.status, 1) << Show(outcome);
    EXPECT_NE(outcome.err.find("8 VIDID> ColdStart() unable to open ttyUSB77 port"),
              std::string::npos)
        << Show(outcome);
    EXPECT_NE(outcome.err.find("vidid read: cannot open port '/dev/ttyUSB77': there is no device "
                               "/dev/ttyUSB77; check the name ('vidid ports' lists the serial ports"),
              std::string::npos)
        << Show(outcome);
}

TEST(DeviceNames, PortsAndTheDiagnosisLookAtTheDeviceTheDriverOpens) {
    // Past COM999999 a COM name is an ordinary one: the driver opens
    // /dev/COM1000000, and vidid ports and the diagnosis of the failed open
    // look at that very device (they compile the driver's mapping).
    const Outcome ports = vidid::cli_test::Run({kVidid, "ports", "COM1000000", "--format", "csv"});
    EXPECT_EQ(ports.status, 1) << Show(ports);
    EXPECT_EQ(Lines(ports.out),
              (std::vector<std::string>{
                  "port,device,driver,usb,description,latency_ms,openable,state,open_in",
                  "COM1000000,/dev/COM1000000,,,,,false,missing: no /dev/COM1000000,"}))
        << Show(ports);

    const Outcome read = vidid::cli_test::Run(
        {kVidid, "read", "--port", "COM1000000", "005000", "--driver-log", "all"});
    EXPECT_EQ(read.status, 1) << Show(read);
    EXPECT_NE(read.err.find("8 VIDID> ColdStart() unable to open COM1000000 port"),
              std::string::npos)
        << Show(read);
    EXPECT_NE(read.err.find("vidid read: cannot open port 'COM1000000': there is no device "
                            "/dev/COM1000000; check the name"),
              std::string::npos)
        << Show(read);
}

TEST_F(SimulatedController, ReadsThroughALongDevicePathWhereTheTestMayMakeOne) {
    // A name in /dev as udev would make it: only root may.
    const std::string name = "ttyVT" + std::to_string(::getpid() % 100000);
    const std::string path = "/dev/" + name;
    std::error_code error;
    fs::create_symlink(server->SlavePath(), path, error);
    if (error) GTEST_SKIP() << "cannot make " << path << " (" << error.message() << "): not root";
    const Outcome outcome = Vidid({"read", "--port", path, "005000", "--driver-log", "all"});
    fs::remove(path, error);
    EXPECT_EQ(outcome.status, 0) << Show(outcome);
    EXPECT_EQ(outcome.out, "DB   5  word   0   4660  0x1234\n") << Show(outcome);
    EXPECT_NE(outcome.err.find("VIDID> ColdStart() port " + name + " opened"), std::string::npos)
        << Show(outcome);
}

TEST_F(SimulatedController, ALongPathGetsTheLinkCommandThatThenWorks) {
    // A name of the kind /dev/serial/by-id holds, with a blank to be quoted.
    fs::create_directories(directory.path() + "/by-id/usb-FTDI cabinet 7");
    const std::string longPath = directory.path() + "/by-id/usb-FTDI cabinet 7/port0";
    fs::create_symlink(server->SlavePath(), longPath);
    WorkingFolder elsewhere{"vidid-test"};
    const Outcome refused =
        vidid::cli_test::Run({kVidid, "read", "--port", longPath, "005000"}, elsewhere.path());
    EXPECT_EQ(refused.status, 64) << Show(refused);
    const std::string command = "ln -s '" + longPath + "' ./line";
    ASSERT_NE(refused.err.find("make a short link to it and give that: " + command +
                               ", then --port ./line"),
              std::string::npos)
        << Show(refused);

    const Outcome linked = vidid::cli_test::Run({"/bin/sh", "-c", command}, elsewhere.path());
    ASSERT_EQ(linked.status, 0) << "the command given does not run: " << Show(linked);
    const Outcome read =
        vidid::cli_test::Run({kVidid, "read", "--port", "./line", "005000"}, elsewhere.path());
    EXPECT_EQ(read.status, 0) << Show(read);
    EXPECT_EQ(read.out, "DB   5  word   0   4660  0x1234\n") << Show(read);
}

TEST_F(SimulatedController, APtyNamedWithoutDevGetsTheFormThatWorks) {
    // pts/N counts from the working folder, as any name with a '/' does.
    const std::string pty = server->SlavePath();
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0U) << pty;
    const std::string name = pty.substr(5);
    const Outcome refused = Vidid({"read", "--port", name, "005000"});
    EXPECT_EQ(refused.status, 1) << Show(refused);
    const std::string given = "there is no " + name +
                              " in the working folder (a name with a '/' is a path from there); "
                              "for " + pty + ", ";
    ASSERT_EQ(refused.err.find("vidid read: cannot open port '" + name + "': " + given), 0U)
        << Show(refused);
    // The form it gives then reads: the path itself, or a link to a longer one.
    Args fixed = {"read", "--port", pty, "005000"};
    if (pty.size() > 11) {
        ASSERT_NE(refused.err.find("ln -s " + pty + " ./line, then --port ./line"), std::string::npos)
            << Show(refused);
        fixed[2] = "./line";
    } else {
        EXPECT_EQ(refused.err, "vidid read: cannot open port '" + name + "': " + given +
                                   "give --port " + pty + "\n");
    }
    const Outcome read = Vidid(fixed);
    EXPECT_EQ(read.status, 0) << Show(read);
    EXPECT_EQ(read.out, "DB   5  word   0   4660  0x1234\n") << Show(read);
}

// ---- vidid ports

// A sysfs tree as the kernel builds it for a machine with a USB serial
// adapter (with its latency timer), a USB modem-class board and two UARTs, one
// with no hardware behind it.
class MachineWithAdapters : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.Ok()); }

    void Write(const std::string &path, const std::string &text) const {
        fs::create_directories(fs::path(root + path).parent_path());
        std::ofstream(root + path) << text << "\n";
    }
    void Link(const std::string &from, const std::string &to) const {
        fs::create_directories(root + to);
        fs::create_directories(fs::path(root + from).parent_path());
        fs::create_symlink(root + to, root + from);
    }
    // A tty in class/tty whose device is the folder given.
    void Tty(const std::string &name, const std::string &device) const {
        fs::create_directories(root + device);
        Link("/class/tty/" + name + "/device", device);
    }
    void Build() const {
        const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1";
        Tty("ttyUSB90", usb + "/1-1/1-1:1.0/ttyUSB90");
        Link(usb + "/1-1/1-1:1.0/ttyUSB90/driver", "/bus/usb-serial/drivers/ftdi_sio");
        Link(usb + "/1-1/1-1:1.0/ttyUSB90/subsystem", "/bus/usb-serial");
        Write(usb + "/1-1/idVendor", "0403");
        Write(usb + "/1-1/idProduct", "6001");
        Write(usb + "/1-1/manufacturer", "FTDI");
        Write(usb + "/1-1/product", "FT232R USB UART");
        Write(usb + "/1-1/1-1:1.0/ttyUSB90/latency_timer", "16");
        Tty("ttyACM90", usb + "/1-2/1-2:1.0");
        Link(usb + "/1-2/1-2:1.0/driver", "/bus/usb/drivers/cdc_acm");
        Link(usb + "/1-2/1-2:1.0/subsystem", "/bus/usb");
        Write(usb + "/1-2/idVendor", "2341");
        Write(usb + "/1-2/idProduct", "0043");
        Write(usb + "/1-2/manufacturer", "Arduino");
        Write(usb + "/1-2/product", "Uno");
        // The serial core's port and controller devices stand between a UART and its driver.
        for (const char *uart : {"90", "91", "100"}) {
            const std::string base = std::string("/devices/platform/serial8250/tty") + uart;
            Tty(std::string("ttyS") + uart, base + "/port/port.0");
            Link(base + "/port/port.0/driver", "/bus/serial-base/drivers/port");
            Link(base + "/port/port.0/subsystem", "/bus/serial-base");
            Link(base + "/port/driver", "/bus/serial-base/drivers/ctrl");
            Link(base + "/port/subsystem", "/bus/serial-base");
            Link(base + "/driver", "/bus/platform/drivers/serial8250");
            Link(base + "/subsystem", "/bus/platform");
            Write(std::string("/class/tty/ttyS") + uart + "/type", uart == std::string("91") ? "0" : "4");
        }
        // Virtual terminals have no device.
        fs::create_directories(root + "/class/tty/tty0");
        fs::create_directories(root + "/class/tty/ptmx");
    }
    Outcome Ports(Args options) const {
        options.insert(options.begin(), {kVidid, "ports"});
        return vidid::cli_test::Run(options, "", {"VIDID_SYSFS=" + root});
    }

    WorkingFolder folder{"vidid-sysfs"};
    std::string root = folder.path() + "/sys";
};

TEST_F(MachineWithAdapters, ListsEachSerialPortWithItsDriverAndUsbAdapter) {
    Build();
    const Outcome json = Ports({"--format", "json"});
    ASSERT_EQ(json.status, 0) << Show(json);
    // Natural order (ttyS90 before ttyS100); no UART without hardware, no terminal.
    EXPECT_EQ(Lines(json.out),
              (std::vector<std::string>{
                  R"({"port":"ttyACM90","device":"/dev/ttyACM90","driver":"cdc_acm","usb":"2341:0043","description":"Arduino Uno","latency_ms":null,"openable":false,"state":"missing: no /dev/ttyACM90","open_in":null})",
                  R"({"port":"ttyS90","device":"/dev/ttyS90","driver":"serial8250","usb":null,"description":null,"latency_ms":null,"openable":false,"state":"missing: no /dev/ttyS90","open_in":null})",
                  R"({"port":"ttyS100","device":"/dev/ttyS100","driver":"serial8250","usb":null,"description":null,"latency_ms":null,"openable":false,"state":"missing: no /dev/ttyS100","open_in":null})",
                  R"({"port":"ttyUSB90","device":"/dev/ttyUSB90","driver":"ftdi_sio","usb":"0403:6001","description":"FTDI FT232R USB UART","latency_ms":16,"openable":false,"state":"missing: no /dev/ttyUSB90","open_in":null})"}))
        << Show(json);

    const Outcome text = Ports({});
    ASSERT_EQ(text.status, 0) << Show(text);
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 5U) << Show(text);
    EXPECT_EQ(lines[0].rfind("PORT      DEVICE         DRIVER      USB        DESCRIPTION           LATENCY  STATE", 0), 0U)
        << Show(text);
    EXPECT_EQ(lines[1].rfind("ttyACM90  /dev/ttyACM90  cdc_acm     2341:0043  Arduino Uno           -        missing", 0), 0U)
        << Show(text);
    EXPECT_EQ(lines[4].rfind("ttyUSB90  /dev/ttyUSB90  ftdi_sio    0403:6001  FTDI FT232R USB UART  16 ms    missing", 0), 0U)
        << Show(text);

    // A port named is described from sysfs too, its latency timer with it.
    const Outcome named = Ports({"ttyUSB90", "--format", "csv"});
    EXPECT_EQ(named.status, 1) << "the port is missing: " << Show(named);
    EXPECT_EQ(Lines(named.out),
              (std::vector<std::string>{
                  "port,device,driver,usb,description,latency_ms,openable,state,open_in",
                  "ttyUSB90,/dev/ttyUSB90,ftdi_sio,0403:6001,FTDI FT232R USB UART,16,false,missing: no /dev/ttyUSB90,"}))
        << Show(named);
}

TEST(Ports, RecordsOfANameThatIsNotUtf8AreUtf8) {
    for (const char *format : {"json", "csv"}) {
        const Outcome outcome = vidid::cli_test::Run({kVidid, "ports", "--format", format, "\xFF"});
        EXPECT_EQ(outcome.status, 1) << Show(outcome);
        EXPECT_EQ(outcome.out.find('\xFF'), std::string::npos) << format << ": " << Show(outcome);
        EXPECT_NE(outcome.out.find("/dev/\xEF\xBF\xBD"), std::string::npos)
            << format << ": the byte is not shown as U+FFFD: " << Show(outcome);
    }
}

TEST_F(MachineWithAdapters, SaysSoWhenThereIsNoPortOrNoSysfs) {
    fs::create_directories(root + "/class/tty/tty0");
    const Outcome none = Ports({});
    EXPECT_EQ(none.status, 0) << Show(none);
    EXPECT_EQ(none.out, "no serial ports found\n") << Show(none);

    const Outcome unreadable =
        vidid::cli_test::Run({kVidid, "ports"}, "", {"VIDID_SYSFS=" + root + "/nothing"});
    EXPECT_EQ(unreadable.status, 2) << Show(unreadable);
    EXPECT_EQ(unreadable.err.rfind("vidid ports: cannot read " + root + "/nothing/class/tty: ", 0), 0U)
        << Show(unreadable);
}

TEST_F(SimulatedController, PortsTellsWhetherAGivenPortCanBeOpenedNow) {
    const std::string pty = server->SlavePath();
    const Outcome free = Vidid({"ports", "./line", "--format", "csv"});
    EXPECT_EQ(free.status, 0) << Show(free);
    // The simulator keeps the pty's far end and one descriptor of this side open.
    EXPECT_EQ(free.out, "port,device,driver,usb,description,latency_ms,openable,state,open_in\n"
                        "./line," + pty + ",,,pseudo-terminal,,true,free," + kSelf + "\n")
        << Show(free);

    const int holder = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Outcome held = Vidid({"ports", "./line", "./nothing", "--format", "csv"});
    ::close(holder);
    EXPECT_EQ(held.status, 1) << "a port that cannot be opened now: " << Show(held);
    EXPECT_EQ(Lines(held.out),
              (std::vector<std::string>{"port,device,driver,usb,description,latency_ms,openable,state,open_in",
                                        "./line," + pty + ",,,pseudo-terminal,,false,in use by " +
                                            kSelf + "," + kSelf,
                                        "./nothing,./nothing,,,,,false,missing: no ./nothing,"}))
        << Show(held);
}

// ---- why a port did not open, and the fix

TEST_F(SimulatedController, AMissingDeviceOrADeadLinkIsNamed) {
    const Outcome missing = Vidid({"read", "--port", "./nothing", "005000"});
    EXPECT_EQ(missing.status, 1) << Show(missing);
    EXPECT_EQ(missing.err,
              "vidid read: cannot open port './nothing': there is no device ./nothing; check the "
              "name ('vidid ports' lists the serial ports; a USB adapter appears as ttyUSB0 or "
              "ttyACM0 once it is plugged in)\n");

    const std::string gone = "/dev/pts/vidid-gone-" + std::to_string(::getpid());
    ASSERT_TRUE(directory.Link("gone", gone));
    const Outcome dead = Vidid({"write", "--port", "./gone", "005000", "1"});
    EXPECT_EQ(dead.status, 1) << Show(dead);
    EXPECT_EQ(dead.err, "vidid write: cannot open port './gone': './gone' is a link to " + gone +
                            ", which does not exist; make the link again to the port\n");
}

TEST_F(SimulatedController, APortHeldByAnotherProgramNamesIt) {
    const std::string pty = server->SlavePath();
    const int holder = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Outcome held = Vidid({"scan", "--port", "./line"});
    ::close(holder);
    EXPECT_EQ(held.status, 1) << Show(held);
    EXPECT_EQ(held.err, "vidid scan: cannot open port './line': " + pty + " is in use by " + kSelf +
                            ": end that program, then run again\n");
}

// The tests run as root in CI, and root opens any device: there the program
// runs as nobody. Elsewhere the test's own user is kept out by a mode of 000.
class ForbiddenPort : public SimulatedController {
protected:
    void SetUp() override {
        SimulatedController::SetUp();
        if (::geteuid() != 0) return;
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "no user nobody to run as";
        user = vidid::cli_test::User{nobody->pw_uid, nobody->pw_gid};
        // nobody must reach the program, the driver and the working folder; the
        // build may lie in a folder only root may enter.
        programs = fs::temp_directory_path() / ("vidid-nobody-" + std::to_string(::getpid()));
        fs::create_directories(programs);
        fs::permissions(programs, fs::perms(0755));
        fs::copy_file(kVidid, programs / "vidid");
        fs::copy_file(VIDID_LIBRARY_PATH, programs / "libvidid.so");
        fs::permissions(directory.path(), fs::perms(0755));
    }
    void TearDown() override {
        std::error_code error;
        if (!programs.empty()) fs::remove_all(programs, error);
        SimulatedController::TearDown();
    }
    // A program that opened the port before vidid and reads it, as a `cat`
    // left running in another terminal does; as the user given, or this one.
    static std::unique_ptr<vidid::cli_test::Process> ReaderOf(
        const std::string &path, std::optional<vidid::cli_test::User> as) {
        auto reader = std::make_unique<vidid::cli_test::Process>(
            Args{"/bin/sh", "-c", "exec 3<\"$0\" && echo open && exec cat <&3 3<&-", path}, "",
            std::vector<std::string>{}, as);
        EXPECT_TRUE(reader->WaitForOutput("open\n")) << "the reader did not open " << path;
        return reader;
    }
    Outcome VididAsUser(Args arguments) const {
        if (!user) {
            arguments.insert(arguments.begin(), kVidid);
            return vidid::cli_test::Run(arguments, directory.path());
        }
        if (arguments[0] != "ports") {
            arguments.insert(arguments.end(), {"--library", (programs / "libvidid.so").string()});
        }
        arguments.insert(arguments.begin(), (programs / "vidid").string());
        return vidid::cli_test::Run(arguments, directory.path(), {}, user);
    }
    std::optional<vidid::cli_test::User> user;
    fs::path programs;
};

TEST_F(ForbiddenPort, PermissionSaysWhoMayUseItAndHowToJoin) {
    const std::string pty = server->SlavePath();
    const group *dialout = ::getgrnam("dialout");
    std::string expected;
    if (user) {
        ASSERT_NE(dialout, nullptr) << "no group dialout";
        ASSERT_EQ(::chown(pty.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(pty.c_str(), 0660), 0);
        RecordProperty("user", "nobody, switched to by the forked child");
        expected = "permission denied on " + pty +
                   " (crw-rw---- root:dialout): join the group 'dialout' that may use it: sudo "
                   "usermod -aG dialout nobody, then log out and in again";
    } else {
        ASSERT_EQ(::chmod(pty.c_str(), 0), 0);
        RecordProperty("user", "the test's own, with the device's mode 000");
        struct stat status {};
        ::stat(pty.c_str(), &status);
        expected = "permission denied on " + pty + " (c--------- " +
                   ::getpwuid(status.st_uid)->pw_name + ":" + ::getgrgid(status.st_gid)->gr_name +
                   "): not even its owner may read and write it; chmod u+rw " + pty;
    }
    const Outcome read = VididAsUser({"read", "--port", "./line", "005000"});
    EXPECT_EQ(read.status, 1) << Show(read);
    EXPECT_EQ(read.err, "vidid read: cannot open port './line': " + expected + "\n") << Show(read);

    const Outcome ports = VididAsUser({"ports", "./line"});
    EXPECT_EQ(ports.status, 1) << Show(ports);
    EXPECT_NE(ports.out.find("no permission ("), std::string::npos) << Show(ports);
}

TEST_F(ForbiddenPort, AHolderThisUserCannotSeeIsNamedByItsLockOrSaidToBeHidden) {
    if (!user) GTEST_SKIP() << "needs root, to run the program as a user who cannot see the holder";
    const std::string pty = server->SlavePath();
    ASSERT_EQ(::chmod(pty.c_str(), 0666), 0);
    struct Case {
        const char *name;
        bool lock;
        std::string reason;
        std::string state;  // what ports says of it; "" where it cannot tell without an open
    };
    for (const Case &c : {
             // Exclusive mode without a lock, as a terminal program sets it; it keeps out all but root.
             Case{"TerminalProgram", false,
                  "another program holds " + pty + ", which this user cannot see (sudo fuser -v " +
                      pty + " shows it); end that program, then run again",
                  ""},
             // As the driver holds a port: a lock too, which every user sees.
             Case{"Driver", true,
                  pty + " is in use by " + kSelf + ": end that program, then run again",
                  ",false,in use by " + kSelf + ","}}) {
        SCOPED_TRACE(c.name);
        const int holder = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        if (c.lock) {
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
        const Outcome read = VididAsUser({"read", "--port", "./line", "005000"});
        const Outcome ports =
            c.state.empty() ? Outcome{} : VididAsUser({"ports", "./line", "--format", "csv"});
        ::ioctl(holder, TIOCNXCL);
        ::close(holder);
        EXPECT_EQ(read.status, 1) << Show(read);
        EXPECT_EQ(read.err, "vidid read: cannot open port './line': " + c.reason + "\n")
            << Show(read);
        if (!c.state.empty()) {
            EXPECT_NE(ports.out.find(c.state), std::string::npos) << Show(ports);
        }
    }
}

// ---- who else has the port while a read fails

TEST_F(ForbiddenPort, AProgramReadingThePortIsNamedInTheHint) {
    const std::string pty = server->SlavePath();
    ASSERT_EQ(::chmod(pty.c_str(), 0666), 0);
    const std::string named = "(cat) has " + pty +
                              " open too, and takes bytes meant for the driver: end it, then run "
                              "again; if it still fails, ";
    // The simulator holds the pty too, with its master: the far end is no reader.
    const Outcome alone = VididAsUser({"read", "--port", "./line", "005000"});
    EXPECT_EQ(alone.status, 0) << Show(alone);
    // The reader and vidid as the same user, who sees the reader: root, then nobody.
    std::vector<std::optional<vidid::cli_test::User>> users = {std::nullopt};
    if (user) users.push_back(user);
    for (const std::optional<vidid::cli_test::User> &as : users) {
        SCOPED_TRACE(as ? "as nobody" : "as this test's user");
        const auto reader = ReaderOf(pty, as);
        const Outcome read =
            as ? VididAsUser({"read", "--port", "./line", "--timeout", "30ms", "005000"})
               : Vidid({"read", "--port", "./line", "--timeout", "30ms", "005000"});
        EXPECT_EQ(read.status, 2) << Show(read);
        EXPECT_NE(read.err.find(named), std::string::npos) << Show(read);
    }
    if (!user) return;
    // A reader of root's is out of nobody's sight: the hint says how to see it.
    const auto hidden = ReaderOf(pty, std::nullopt);
    const Outcome read = VididAsUser({"read", "--port", "./line", "--timeout", "30ms", "005000"});
    EXPECT_EQ(read.status, 2) << Show(read);
    EXPECT_EQ(read.err.find("(cat)"), std::string::npos) << Show(read);
    EXPECT_NE(read.err.find(" (sudo fuser -v " + pty +
                            " lists the programs of other users that have it open)\n"),
              std::string::npos)
        << Show(read);
}

}  // namespace
