// The road a user walks, in the real program under Xvfb at the shipped window size (800 x
// 600), driven only by X key and mouse events (xdotool) against the stand-in platform and
// web servers: log in (a mistyped password refused first, then the right one, whose request
// only the click can send), choose a game and a server, chat in the lobby in letters, digits,
// spaces and Chinese (typed by key symbol, turned into text by the program's input
// context), the lobby's and a room's notice from the web data base that the update
// information names, enter a room and leave it ten times, the replay pane and back, the
// network replay window opened and closed three times with its advert, the activity
// dialog's button pressed twice, exit. A GUI exception that any program logs fails the walk.
//
// Controls are found where the program drew them: with TOLVEX_WINDOW_TREE set the program
// writes its visible windows (and the rows of its lists) with pixel rectangles, and each
// click goes to the middle of the control's visible part. Every step waits for what it
// shows before the next.
#include <gtest/gtest.h>
#include <irrlicht.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Base64.h"
#include "base/Checksums.h"
#include "base/Config.h"
#include "base/Des.h"
#include "base/UpdateInfo.h"
#include "tests/support/WaitLimit.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/AutoMatchHandlers.h"
#include "stubs/platform-server/ImHandlers.h"
#include "stubs/platform-server/ChooserChannels.h"
#include "stubs/platform-server/LobbyState.h"
#include "stubs/platform-server/LocalRunFriends.h"
#include "stubs/platform-server/LocalRunWatch.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/platform-server/StreamHandlers.h"
#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/OwnXServer.h"
#include "tests/support/ProgramFolder.h"

// Last: Xlib's macros (Bool, None, Status ...) would break the headers above.
#include "tests/support/WindowGrab.h"

namespace fs = std::filesystem;

namespace {

using testsupport::WaitFor;

constexpr uint16_t kLoginId = 0x1001;

// CEGUI 0.8 joins two presses into a double click when the program handles them within its
// multi-click time-out (0.333 s, which the program keeps) of each other by the wall clock:
// its multi-click timer reads the system time as each press is injected, whatever the
// main loop's GUI time pulse says. The program handles input once per pass of its main
// loop, and on a busy machine a pass (it draws the frame in software) can take longer: the
// two presses of a double click then arrive as two single clicks, and nothing opens.
constexpr int kMultiClickLimitMs = 333;

struct Control {
    std::string path;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = false;
    std::string type, text;
    bool Clickable() const { return enabled && x1 - x0 >= 4 && y1 - y0 >= 4; }
};

std::vector<Control> ParseTree(const std::string& text) {
    std::vector<Control> controls;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
        if (f.size() < 4) continue;
        Control c;
        c.path = f[0];
        std::istringstream(f[1]) >> c.x0 >> c.y0 >> c.x1 >> c.y1;
        c.enabled = f[2] == "1";
        c.type = f[3];
        if (f.size() > 4) c.text = f[4];
        controls.push_back(c);
    }
    return controls;
}

bool EndsWith(const std::string& path, const std::string& tail) {
    return path.size() >= tail.size() + 1 && path.compare(path.size() - tail.size(), tail.size(), tail) == 0 &&
           path[path.size() - tail.size() - 1] == '/';
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        uint32_t cp = c;
        int n = 1;
        if (c >= 0xF0) cp = c & 7, n = 4;
        else if (c >= 0xE0) cp = c & 15, n = 3;
        else if (c >= 0xC0) cp = c & 31, n = 2;
        for (int k = 1; k < n; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

bool EndsWithText(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The lines of `log` that contain `part`.
std::string LinesWith(const std::string& log, const std::string& part) {
    std::string lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) lines += line + "\n";
    return lines;
}

// The switches ("NAME=value") that a test gives the programs it starts beside the usual
// ones (ProgramEnv).
std::vector<std::string>& ProgramSwitches() {
    static std::vector<std::string> switches;
    return switches;
}

// The lines in which CEGUI reported an exception (each one the program's GUI caught or let
// pass); the program writes CEGUI's errors to stderr.
std::vector<std::string> GuiExceptions(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("CEGUI: CEGUI::") == std::string::npos || line.find("Exception") == std::string::npos) continue;
        // A lobby answer that arrives after the lobby closed (a room entered) runs its task,
        // which finds no lobby window: the program reports it and goes on, as it should.
        if (line.find("UnknownObjectException") != std::string::npos &&
            line.find("Channel::InjectUpdateCBResult") != std::string::npos &&
            EndsWithText(line, ": Channel/ErrorMsg is missing"))
            continue;
        lines.push_back(line);
    }
    return lines;
}

// The site's notice as the lobby and the room show it (in the window tree, on one line).
constexpr char kShownNotice[] = u8"今晚八点比赛";

// One running program in a folder of its own, on the display named by `display`.
class Program {
public:
    Program(std::string name, std::string displayName) : name_(std::move(name)), displayName_(std::move(displayName)) {}
    ~Program() {
        // A GUI exception is a fault of the walk, whether or not it showed.
        if (!err_.empty())
            for (const std::string& line : GuiExceptions(Log())) ADD_FAILURE() << name_ << ": " << line;
        if (display_) XCloseDisplay(display_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            testsupport::WaitExit(pid_, testsupport::kWaitLimit);
        }
        if (!folder_.empty() && !::testing::Test::HasFailure()) fs::remove_all(folder_);
    }

    fs::path MakeFolder() {
        folder_ = testsupport::MakeProgramFolder(name_, true);
        tree_ = folder_ / "window-tree.txt";
        err_ = folder_ / "run.err";
        return folder_;
    }

    bool Start() {
        std::vector<std::string> env = {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1",
                                        "TOLVEX_WINDOW_TREE=" + tree_.string(), "DISPLAY=" + displayName_};
        env.insert(env.end(), ProgramSwitches().begin(), ProgramSwitches().end());
        pid_ = testsupport::StartProgram(folder_ / "tolvex", {}, env, err_);
        if (pid_ <= 0) return false;
        display_ = XOpenDisplay(displayName_.c_str());
        if (!display_) return false;
        window_ = testsupport::WaitForFirstFrame(
            pid_, err_, [&] { return testsupport::FindWindowNamed(display_, DefaultRootWindow(display_), "TolVEX!"); });
        if (!window_) pid_ = -1;  // killed
        return window_ != 0;
    }

    std::vector<Control> Tree() const { return ParseTree(testsupport::ReadText(tree_)); }

    // The last drawn control whose path ends in `tail` ("Channel/Send"); a row of a list is
    // "LIST/#row<N>".
    std::optional<Control> Find(const std::string& tail) const {
        std::optional<Control> found;
        for (const auto& c : Tree())
            if (EndsWith(c.path, tail)) found = c;
        return found;
    }
    std::optional<Control> FindRow(const std::string& list, const std::string& textPart) const {
        for (const auto& c : Tree())
            if (c.type == "ListRow" && c.path.find("/" + list + "/#row") != std::string::npos &&
                c.text.find(textPart) != std::string::npos)
                return c;
        return std::nullopt;
    }
    bool Shown(const std::string& tail) const { return Find(tail).has_value(); }
    bool WaitShown(const std::string& tail, int seconds = testsupport::kWaitLimitSeconds) const {
        return WaitFor([&] { auto c = Find(tail); return c && c->Clickable(); }, seconds);
    }
    bool WaitGone(const std::string& tail, int seconds = testsupport::kWaitLimitSeconds) const {
        return WaitFor([&] { return !Shown(tail); }, seconds);
    }

    bool ClickAt(const Control& c) {
        // Off the last spot first: two presses on one spot would make a double click.
        return Xdo({"mousemove", "--window", Id(), std::to_string((c.x0 + c.x1) / 2), std::to_string((c.y0 + c.y1) / 2),
                    "click", "1"}) == 0;
    }
    bool DoubleClickAt(const Control& c) {
        return Xdo({"mousemove", "--window", Id(), std::to_string((c.x0 + c.x1) / 2), std::to_string((c.y0 + c.y1) / 2),
                    "click", "--repeat", "2", "--delay", "80", "1"}) == 0;
    }
    // Two presses on the control's middle that the program handles further apart than the
    // multi-click limit, as a busy machine delivers a double click at its worst: the second
    // comes twice the limit after `tookFirst` showed the first one's effect (which must not
    // show before it).
    bool PressTwiceApart(const Control& c, const std::function<bool()>& tookFirst) {
        if (tookFirst() || !ClickAt(c) || !WaitFor(tookFirst)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kMultiClickLimitMs));  // the gap is the point
        return ClickAt(c);
    }
    // Waits for the control to be shown and enabled, then clicks its middle.
    bool Click(const std::string& tail, int seconds = testsupport::kWaitLimitSeconds) {
        if (!WaitShown(tail, seconds)) return false;
        return ClickAt(*Find(tail));
    }
    bool Type(const std::string& text) {
        BindSymbols(text);
        return Xdo({"type", "--delay", "40", text}) == 0;
    }

    // Gives every character of `text` beyond ASCII a key of its own on spare key codes, as
    // a keyboard layout with those symbols has: the key events then carry them, and the
    // program's input context turns them into text. (xdotool would otherwise bind a spare
    // code for each key and take it back at once, before any client can look the key up.)
    void BindSymbols(const std::string& text) {
        const std::u16string wide = Utf16(text);
        int low = 0, high = 0;
        XDisplayKeycodes(display_, &low, &high);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display_, KeyCode(low), high - low + 1, &perCode);
        if (!map) return;
        int next = high;
        for (char16_t c : wide) {
            if (c < 0x80) continue;
            const KeySym sym = 0x01000000 + c;
            bool bound = false;
            for (int k = 0; k < (high - low + 1) * perCode && !bound; ++k) bound = map[k] == sym;
            if (bound) continue;
            while (next >= low) {
                bool empty = true;
                for (int j = 0; j < perCode; ++j) empty = empty && map[(next - low) * perCode + j] == NoSymbol;
                if (empty) break;
                --next;
            }
            if (next < low) break;
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(display_, next, 2, both, 1);
            for (int j = 0; j < perCode && j < 2; ++j) map[(next - low) * perCode + j] = sym;
            --next;
        }
        XFree(map);
        XSync(display_, False);
    }
    bool Key(const std::string& key) { return Xdo({"key", key}) == 0; }

    int Xdo(std::vector<std::string> args) const {
        // The program's display, whatever the test's own is.
        args.insert(args.begin(), "xdotool");
        std::vector<std::string> envText{"DISPLAY=" + displayName_};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) envText.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return testsupport::WaitExit(pid, testsupport::kWaitLimit);
    }

    // Leaves an ended program to WaitExit, which reads its exit status.
    bool Alive() const {
        if (pid_ <= 0) return false;
        siginfo_t info{};
        return waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    int WaitExit(int seconds) {
        const int code = testsupport::WaitExit(pid_, std::chrono::seconds(seconds));
        pid_ = -1;
        return code;
    }
    std::string Log() const { return testsupport::ReadText(err_); }
    std::string TreeText() const { return testsupport::ReadText(tree_); }
    const fs::path& Folder() const { return folder_; }
    // A loopback port held until the program has ended (the member outlives the kill in the
    // destructor), for the settings to name as its game port: the program cannot bind it,
    // binds one the system hands out and tells its peer through the rendezvous, so nothing
    // that runs meanwhile can take the port the test named.
    uint16_t HoldGamePort() {
        gamePort_ = std::make_unique<testsupport::HeldUdpPort>();
        return gamePort_->port();
    }
    Display* XDisplay() const { return display_; }
    Window XWindow() const { return window_; }

private:
    std::string Id() const { return std::to_string(window_); }

    std::string name_, displayName_;
    fs::path folder_, tree_, err_;
    pid_t pid_ = -1;
    Display* display_ = nullptr;
    Window window_ = 0;
    std::unique_ptr<testsupport::HeldUdpPort> gamePort_;
};

// The settings' update information (Base64 of a DES block of lettered entries) with every
// address of the stand-in web server ("http://127.0.0.1:PORT/") moved to `webBase`: the
// shipped one names the local run's web data base, whose notice texts the lobby and the
// room fetch. Empty when it cannot be read.
std::string MovedUpdateBin(const std::string& updatebin, const std::string& webBase) {
    std::vector<uint8_t> sealedIn(kUpdateInfoBlockSize);
    uint32_t length = uint32_t(sealedIn.size());
    if (Base64Decode(updatebin.data(), int32_t(updatebin.size()), sealedIn.data(), &length) != 0 || length < 16)
        return {};
    std::vector<uint8_t> block((length + 7) / 8 * 8);
    if (DesDecrypt(sealedIn.data(), int32_t(length), block.data(), kDefaultUpdateKey) != 0) return {};
    const uint32_t count = uint32_t(block[12]) | uint32_t(block[13]) << 8 | uint32_t(block[14]) << 16 |
                           uint32_t(block[15]) << 24;
    std::vector<uint8_t> moved(block.begin(), block.begin() + 16);
    size_t at = 16;
    for (uint32_t i = 0; i < count; ++i) {
        const auto end = std::find(block.begin() + at, block.end(), uint8_t(0));
        if (end == block.end()) return {};
        const std::string entry = std::regex_replace(std::string(block.begin() + at, end),
                                                     std::regex(R"(http://127\.0\.0\.1:\d+/)"), webBase);
        moved.insert(moved.end(), entry.begin(), entry.end());
        moved.push_back(0);
        at = size_t(end - block.begin()) + 1;
    }
    moved.resize((moved.size() + 7) / 8 * 8, 0);
    std::fill(moved.begin(), moved.begin() + 4, 0);
    const uint32_t check = Crc32(moved.data(), int32_t(moved.size()));
    for (int b = 0; b < 4; ++b) moved[b] = uint8_t(check >> (8 * b));
    std::vector<uint8_t> sealed(moved.size());
    if (DesEncrypt(moved.data(), int32_t(moved.size()), sealed.data(), kDefaultUpdateKey) != 0) return {};
    std::string text(size_t(Base64EncodeNeeds(uint32_t(sealed.size()))), '\0');
    int32_t size = int32_t(text.size());
    if (Base64Encode(sealed.data(), uint32_t(sealed.size()), text.data(), &size) != 0) return {};
    text.resize(size_t(size));
    return text;
}

// The stand-ins as the local run starts them, on ports of the system's choice.
struct StandIns {
    stub::PlatformServer server;
    webstub::WebServer web;
    std::shared_ptr<void> im;

    bool Start(const fs::path& initState, std::string* error) {
        stub::RegisterDefaultHandlers(server);
        stub::AddLocalRunWatchEntries(*stub::RegisterStreamHandlers(server));
        stub::AccountScript accounts = stub::DefaultAccountScript();
        accounts.accountFile.clear();
        stub::AppendChooserChannels(accounts.channels);
        stub::RegisterAccountHandlers(server, accounts);
        im = stub::RegisterLocalRunIm(server);
        if (!server.Start(error)) return false;
        if (!web.Start()) {
            *error = "web server";
            return false;
        }
        webstub::ProductSite site;
        site.webLinks = true;  // the links, the activities and the watch advert, as the local run serves them
        site.patchInitState = initState;
        webstub::ServeProductSite(web, site);
        return true;
    }

    // The settings of a program folder pointed at the stand-ins.
    void Configure(const fs::path& folder) const {
        const std::string base = web.BaseUrl();
        const std::string port = base.substr(base.rfind(':') + 1);
        std::string config = testsupport::ReadText(folder / "config.xml");
        config = std::regex_replace(config, std::regex(R"((<server>[\s\S]*?<port dt:dt="int">)\d+)"),
                                    "$01" + std::to_string(server.SlotPort(0)), std::regex_constants::format_first_only);
        config = std::regex_replace(config, std::regex(R"((<proxyserver>[\s\S]*?<port dt:dt="int">)-?\d+)"),
                                    "$01" + std::to_string(server.SlotPort(3)), std::regex_constants::format_first_only);
        const std::string webBase = "http://127.0.0.1:" + port.substr(0, port.find('/')) + "/";
        config = std::regex_replace(config, std::regex(R"(http://127\.0\.0\.1:\d+/)"), webBase);
        std::smatch bin;
        const std::regex binNode(R"((<updatebin dt:dt="string">)([^<]*)<)");
        EXPECT_TRUE(std::regex_search(config, bin, binNode)) << "no update information";
        const std::string moved = MovedUpdateBin(bin[2].str(), webBase);
        EXPECT_NE(moved.find_first_not_of('='), std::string::npos) << "unreadable update information";
        config = std::regex_replace(config, binNode, "$01" + moved + "<");
        std::ofstream(folder / "config.xml") << config;
    }
};

// The first of the program's two game ports. A match of the default settings binds the
// ports 513 and 514, which only a privileged user may bind and which every other match on
// this machine binds too: a test names ports the system handed out instead.
bool SetGamePortBase(const fs::path& folder, int base) {
    const std::string config = testsupport::ReadText(folder / "config.xml");
    const std::string set = std::regex_replace(config, std::regex(R"((<forceportbase dt:dt="int">)-?\d+<)"),
                                               "$01" + std::to_string(base) + "<");
    std::ofstream(folder / "config.xml") << set;
    return set != config;
}

// The texts of the lobby chat lines the stand-in received.
std::vector<std::u16string> LobbyChatSent(const stub::PlatformServer& server) {
    std::vector<std::u16string> lines;
    for (const auto& r : server.Received())
        if (r.header.id == stub::lobby::kLobbyChat) {
            stub::BodyIn in(r.body);
            in.u32();
            in.u32();
            lines.push_back(in.text());
        }
    return lines;
}

// kof98 the most played game, first among the favourites of the chooser.
void FavourKof98(const fs::path& folder) {
    std::ofstream favor(folder / "Favor.dat", std::ios::binary);
    for (int i = 0; i < 49; ++i) {
        const uint32_t v = i == 0 ? 1 : i == 2 ? 9 : 0;  // version 1; game 1 played 9 times
        for (int b = 0; b < 4; ++b) favor.put(char(v >> (8 * b)));
    }
}

// Lays out each program's folder, starts the stand-ins with the first folder's kof98 and
// points every folder at them, kof98 first among its favourites.
void PrepareFolders(StandIns& stand, std::initializer_list<Program*> programs) {
    for (Program* p : programs) p->MakeFolder();
    std::string error;
    ASSERT_TRUE(stand.Start((*programs.begin())->Folder() / "Init" / "kof98.int", &error)) << error;
    for (Program* p : programs) {
        stand.Configure(p->Folder());
        FavourKof98(p->Folder());
    }
}

// A double click on a row of a list that opens something, made as a user makes it: when
// nothing happened (the two presses came as two single clicks), the user double-clicks the
// row again, here up to kDoubleClickTries times.
constexpr int kDoubleClickTries = 4;
// How long a try waits for the program to act on its double click before it counts as missed.
constexpr int kDoubleClickActSeconds = 10;

struct RowOpening {
    bool opened = false;
    std::vector<std::string> misses;  // each try that failed: what it waited for
    std::string Account() const {
        std::string text;
        for (const auto& miss : misses) text += miss + "\n";
        return text;
    }
};

// Double-clicks the row of `list` that shows `rowText` until `opened` shows. `requests`
// counts what the program sends when it acts on the double click (a request the stand-in
// receives); a try after which that count did not grow, and `opened` did not show, within
// kDoubleClickActSeconds missed. `firstTry`, when given, makes the first try's presses.
RowOpening DoubleClickRowUntil(Program& p, const std::string& list, const std::string& rowText,
                               const std::string& opened, const std::function<int()>& requests,
                               const std::function<bool(const Control&)>& firstTry = {}) {
    RowOpening result;
    for (int attempt = 1; attempt <= kDoubleClickTries; ++attempt) {
        const std::string at = "double click " + std::to_string(attempt) + " on the row of \"" + rowText + "\" in " + list;
        std::optional<Control> row;
        if (!WaitFor([&] { return (row = p.FindRow(list, rowText)).has_value(); })) {
            result.misses.push_back(at + ": no such row within " + std::to_string(testsupport::kWaitLimitSeconds) + " s");
            return result;
        }
        const int before = requests();
        if (!(attempt == 1 && firstTry ? firstTry(*row) : p.DoubleClickAt(*row))) {
            result.misses.push_back(at + ": its presses could not be made (or their effect did not show)");
            return result;
        }
        if (WaitFor([&] { return requests() > before || p.Shown(opened); }, kDoubleClickActSeconds)) {
            result.opened = p.WaitShown(opened);
            if (!result.opened)
                result.misses.push_back(at + ": the program acted on it, but " + opened + " did not show within " +
                                        std::to_string(testsupport::kWaitLimitSeconds) + " s");
            return result;
        }
        result.misses.push_back(at + ": neither its request nor " + opened + " within " +
                                std::to_string(kDoubleClickActSeconds) + " s");
    }
    return result;
}

// The characters of a UTF-8 text.
size_t CharacterCount(const std::string& utf8) {
    return size_t(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The login window's status line, as the user reads it.
std::string LoginStatus(const Program& p) {
    const auto status = p.Find("LoginDlg/ErrorMsg");
    return status ? "\"" + status->text + "\"" : "(none shown)";
}

// A left button's press or release as the program read it, from its debug line "tolvex:
// input: left down at X,Y, GUI cursor X,Y over PATH".
struct ButtonRead {
    bool down = false;
    std::string window;  // the window under the GUI's cursor
    std::string line;
};

// What the program read of the left button since `from` (a length of its log).
std::vector<ButtonRead> LeftButtonReads(const std::string& log, size_t from) {
    std::vector<ButtonRead> reads;
    std::istringstream in(log.substr(std::min(from, log.size())));
    for (std::string line; std::getline(in, line);) {
        for (const bool down : {true, false}) {
            const std::string head = std::string("tolvex: input: left ") + (down ? "down" : "up") + " at ";
            const size_t over = line.find(" over ");
            if (line.rfind(head, 0) == 0 && over != std::string::npos)
                reads.push_back({down, line.substr(over + 6), line});
        }
    }
    return reads;
}

// How often a control is pressed while the program's log shows that no press reached it
// (the window system did not deliver it).
constexpr int kPressesUnread = 3;

// A press of the control `tail`, made as a user who sees the control makes it: once, and
// again only where the program read no press at all within the wait limit (its debug log
// names every press it reads). Succeeds once the program read the press whole over the
// control, or `took` holds; `readLines` gets the program's lines of the press, and
// `unread` one line for each press that never reached it.
::testing::AssertionResult PressOnce(Program& p, const std::string& tail, const std::function<bool()>& took,
                                     std::string* readLines, std::string* unread) {
    std::vector<ButtonRead> reads;
    for (int press = 1;; ++press) {
        const size_t logAt = p.Log().size();
        if (!p.Click(tail))
            return ::testing::AssertionFailure() << *unread << tail << " not shown and enabled\n" << p.TreeText();
        // The press read whole (its release too), or its effect already there.
        const auto released = [&] {
            reads = LeftButtonReads(p.Log(), logAt);
            return std::any_of(reads.begin(), reads.end(), [](const ButtonRead& r) { return !r.down; });
        };
        if (WaitFor([&] { return took() || released(); })) break;
        if (!reads.empty())
            return ::testing::AssertionFailure() << "the program read the press of " << tail
                                                 << " but not its release within " << testsupport::kWaitLimitSeconds
                                                 << " s:\n" << reads.front().line << "\n" << p.TreeText() << p.Log();
        *unread += "press " + std::to_string(press) + " of " + tail + ": the program read no press within " +
                   std::to_string(testsupport::kWaitLimitSeconds) + " s\n";
        if (press == kPressesUnread) return ::testing::AssertionFailure() << *unread << p.TreeText() << p.Log();
    }
    if (!unread->empty()) std::cerr << p.Folder().filename().string() << ": " << *unread;
    for (const ButtonRead& r : reads) *readLines += r.line + "\n";
    for (const ButtonRead& r : reads)
        if (!EndsWith(r.window, tail))
            return ::testing::AssertionFailure() << "the press of " << tail << " read over another window:\n"
                                                 << *readLines << p.TreeText();
    return ::testing::AssertionSuccess();
}

// One press of Login that must send a login request; `what` names the press in a failure.
void PressLoginAndSeeItSent(Program& p, stub::PlatformServer& server, const std::string& what) {
    const int before = server.CountReceived(kLoginId);
    const auto sent = [&] { return server.CountReceived(kLoginId) > before; };
    std::string readLines, unread;
    ASSERT_TRUE(PressOnce(p, "LoginDlg/Login", sent, &readLines, &unread)) << what;
    const auto box = [&] { return p.Shown("TLMsgBox/MsgBox/OK"); };
    ASSERT_TRUE(WaitFor([&] { return sent() || box(); }) && sent())
        << what << ": the program read the press of Login and sent no login request within "
        << testsupport::kWaitLimitSeconds << " s (the stand-in received " << server.CountReceived(kLoginId)
        << " in all):\n" << readLines << "status " << LoginStatus(p) << (box() ? ", a message box\n" : "\n") << unread
        << p.TreeText() << p.Log();
}

// Logs in with `user`, chooses kof98 and its first server, and waits for the lobby. Login is
// pressed once the boxes show what was typed (PressOnce), and a press that the program read
// must send the login request.
//
// The first Login of a login window only starts the probe of the chosen proxy: the probe's
// result presses Login again from the program, and that call sends. With `typoFirst` the
// password is first typed with one character too many; once the server refused it, the typo
// is taken back and Login pressed again. The window keeps the port the probe found, so no
// probe runs: the request can only come from the click's own call.
void LogInAndEnterTheLobby(Program& p, stub::PlatformServer& server, const std::string& user,
                           bool typoFirst = false) {
    ASSERT_TRUE(p.Click("LoginDlg/UserName")) << p.TreeText();
    ASSERT_TRUE(p.Type(user));
    ASSERT_TRUE(WaitFor([&] {
        const auto box = p.Find("LoginDlg/UserName");
        return box && box->text == user;
    })) << "the user name box showing \"" << user << "\"\n" << p.TreeText();
    const auto passwordShows = [&](size_t characters) {
        // Masked, the box shows one mark for each character typed.
        return WaitFor([&] {
            const auto box = p.Find("LoginDlg/PassWord");
            return box && CharacterCount(box->text) == characters;
        });
    };
    const std::string typed = typoFirst ? user + "x" : user;
    ASSERT_TRUE(p.Click("LoginDlg/PassWord"));
    ASSERT_TRUE(p.Type(typed));
    ASSERT_TRUE(passwordShows(CharacterCount(typed)))
        << "the password box showing " << CharacterCount(typed) << " characters\n" << p.TreeText();

    if (typoFirst) {
        const std::string first = "the first Login, its password mistyped";
        PressLoginAndSeeItSent(p, server, first);
        if (::testing::Test::HasFatalFailure()) return;
        // Refused, the window takes input again and says why.
        ASSERT_TRUE(WaitFor([&] {
            const auto login = p.Find("LoginDlg/Login");
            const auto status = p.Find("LoginDlg/ErrorMsg");
            return login && login->Clickable() && status && !status->text.empty() &&
                   status->text.find(u8"正在登陆中") == std::string::npos;
        })) << first << ": no refusal shown, status " << LoginStatus(p) << "\n" << p.TreeText() << p.Log();
        ASSERT_FALSE(p.Shown("ChsGame/OK")) << first << ": logged in";
        // The typo is the last character: the caret to the end, one character back.
        ASSERT_TRUE(p.Click("LoginDlg/PassWord"));
        ASSERT_TRUE(p.Key("End"));
        ASSERT_TRUE(p.Key("BackSpace"));
        ASSERT_TRUE(passwordShows(CharacterCount(user)))
            << "the password box showing " << CharacterCount(user) << " characters after the typo's removal\n"
            << p.TreeText();
        PressLoginAndSeeItSent(p, server,
                               "Login again after the refusal (the probe's port kept, so only the click can send)");
    } else {
        PressLoginAndSeeItSent(p, server, "the first Login");
    }
    if (::testing::Test::HasFatalFailure()) return;

    // The chooser: the game, then its first server, then OK.
    ASSERT_TRUE(p.WaitShown("ChsGame/OK", 60)) << p.TreeText();
    std::optional<Control> game;
    ASSERT_TRUE(WaitFor([&] { return (game = p.FindRow("GameListNew", "98")).has_value(); })) << p.TreeText();
    std::optional<Control> row;
    bool downloading = false;
    for (int attempt = 0; attempt < 5 && !row; ++attempt) {
        if (!downloading) {
            ASSERT_TRUE(p.ClickAt(*game));
        }
        WaitFor([&] { return (row = p.FindRow("ServerList", "")).has_value() || p.Shown("FileInfo/Download"); }, 5);
        // A folder without the game's archives: the chooser offers their download.
        if (!row && !downloading && p.Shown("FileInfo/Download")) {
            ASSERT_TRUE(p.Click("FileInfo/Download"));
            ASSERT_TRUE(p.Click("TLMsgBox/MsgBox/OK")) << p.TreeText();
            downloading = true;
            WaitFor([&] { return (row = p.FindRow("ServerList", "")).has_value(); }, 60);
        }
    }
    ASSERT_TRUE(row) << p.TreeText();
    ASSERT_TRUE(p.ClickAt(*row));
    ASSERT_TRUE(p.Click("ChsGame/OK"));
    ASSERT_TRUE(p.WaitShown("Channel/MsgToSend", 60)) << p.TreeText() << p.Log();
    ASSERT_TRUE(p.WaitGone("ChsGame/OK"));
}

TEST(RoadProgram, OneUserWalksEveryWindowAtTheShippedSize) {
    Program p("road", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    StandIns stand;
    PrepareFolders(stand, {&p});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(p.Start()) << p.Log();

    XWindowAttributes attributes;
    {
        const testsupport::XErrorsIgnored ignored(p.XDisplay());  // the program may have ended
        ASSERT_TRUE(XGetWindowAttributes(p.XDisplay(), p.XWindow(), &attributes)) << p.Log();
    }
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);

    // A mistyped password first: the second Login's request comes from the click alone.
    LogInAndEnterTheLobby(p, stand.server, "tester", true);
    if (HasFatalFailure()) return;

    // The lobby's notice comes from the web data base that the update information names.
    EXPECT_TRUE(WaitFor([&] {
        auto info = p.Find("Channel/NoticeInfo");
        return info && info->text.find(kShownNotice) != std::string::npos;
    })) << (p.Find("Channel/NoticeInfo") ? p.Find("Channel/NoticeInfo")->text : "no notice pane");

    // A chat line of letters, digits, spaces and Chinese reaches the server whole.
    const std::string line = u8"Road 42 走 test 中文 ok";
    ASSERT_TRUE(p.Click("Channel/MsgToSend"));
    ASSERT_TRUE(p.Type(line));
    ASSERT_TRUE(p.Click("Channel/Send"));
    EXPECT_TRUE(WaitFor([&] { return !LobbyChatSent(stand.server).empty(); })) << p.Log();
    const auto sent = LobbyChatSent(stand.server);
    ASSERT_EQ(sent.size(), 1u);
    std::ostringstream codes;
    for (char16_t c : sent[0]) codes << std::hex << unsigned(c) << ' ';
    EXPECT_TRUE(sent[0] == Utf16(line)) << codes.str();

    // Enter a room by its number and leave it, ten times.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(p.Click("Channel/JoinRoom"));
        ASSERT_TRUE(p.Click("TLMsgBox/MsgBox/Text")) << p.TreeText();
        ASSERT_TRUE(p.Type("fa1"));
        ASSERT_TRUE(p.Click("TLMsgBox/MsgBox/OK"));
        ASSERT_TRUE(p.WaitShown("Room/Exit")) << p.TreeText() << p.Log();
        ASSERT_TRUE(p.WaitGone("Channel/MsgToSend"));
        if (round == 0) {
            // The room's notice pane, from the same web data base.
            ASSERT_TRUE(p.Click("Room/SwitchOfficialNotice")) << p.TreeText();
            EXPECT_TRUE(WaitFor([&] {
                auto info = p.Find("Room/NoticeInfo");
                return info && info->text.find(kShownNotice) != std::string::npos;
            })) << (p.Find("Room/NoticeInfo") ? p.Find("Room/NoticeInfo")->text : "no notice pane");
        }
        ASSERT_TRUE(p.Click("Room/Exit"));
        ASSERT_TRUE(p.WaitShown("Channel/JoinRoom")) << p.TreeText() << p.Log();
        ASSERT_TRUE(p.WaitGone("Room/Exit"));
        ASSERT_TRUE(p.Alive());
    }
    EXPECT_GE(stand.server.CountReceived(stub::lobby::kLeaveRoom), 10);

    // The replay pane, and back to the rooms.
    ASSERT_TRUE(p.Click("Channel/SwitchReplay"));
    ASSERT_TRUE(p.WaitShown("Channel/ReplayList")) << p.TreeText();
    ASSERT_TRUE(p.WaitGone("Channel/RoomList"));
    ASSERT_TRUE(p.Click("Channel/SwitchRoom"));
    ASSERT_TRUE(p.WaitShown("Channel/RoomList")) << p.TreeText();
    ASSERT_TRUE(p.WaitGone("Channel/ReplayList"));

    // The network replay window, looked up by room number, opened and closed three times,
    // its advert each time.
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE("network replay " + std::to_string(opening));
        ASSERT_TRUE(p.Click("Channel/SwitchReplay"));
        ASSERT_TRUE(p.Click("Channel/FindRpl")) << p.TreeText();
        ASSERT_TRUE(p.Click("TLMsgBox/MsgBox/Text")) << p.TreeText();
        ASSERT_TRUE(p.Type("fa2"));
        ASSERT_TRUE(p.Click("TLMsgBox/MsgBox/OK"));
        ASSERT_TRUE(p.WaitShown("NetRpl/Exit")) << p.TreeText() << p.Log();
        EXPECT_TRUE(p.Shown("RplListDlg/Adv"));
        EXPECT_FALSE(p.Shown("Channel/Send")) << "the lobby stays covered";
        ASSERT_TRUE(p.Click("NetRpl/Exit"));
        ASSERT_TRUE(p.WaitShown("Channel/Exit")) << p.TreeText() << p.Log();
        ASSERT_TRUE(p.WaitGone("NetRpl/Exit"));
    }

    // The activity dialog: its button pressed again while it is open keeps the one dialog.
    ASSERT_TRUE(p.Click("Channel/Activity")) << p.TreeText();
    ASSERT_TRUE(p.WaitShown("ActivityDlg/Exit")) << p.TreeText() << p.Log();
    if (p.Find("Channel/Activity") && p.Find("Channel/Activity")->Clickable()) {
        ASSERT_TRUE(p.Click("Channel/Activity"));
        EXPECT_FALSE(WaitFor([&] { return !p.Shown("ActivityDlg/Exit"); }, 3)) << "the dialog stays open";
    }
    ASSERT_TRUE(p.Click("ActivityDlg/Exit"));
    ASSERT_TRUE(p.WaitGone("ActivityDlg/Exit")) << p.TreeText();

    // Exit: the lobby's Exit returns to the login window, whose Exit ends the program.
    ASSERT_TRUE(p.Click("Channel/Exit"));
    ASSERT_TRUE(WaitFor([&] { return !p.Alive() || p.Shown("LoginDlg/Exit"); })) << p.TreeText();
    std::string readLines, unread;
    if (p.Alive()) {
        ASSERT_TRUE(PressOnce(p, "LoginDlg/Exit", [&] { return !p.Alive(); }, &readLines, &unread));
    }
    EXPECT_EQ(p.WaitExit(60), 0) << "after the press of Exit:\n" << readLines << unread << p.Log();
    stand.web.Stop();
    stand.server.Stop();
}

}  // namespace

namespace {

// The lobby's own controls, each of which a window over the lobby must hide.
const char* const kLobbyControls[] = {"Channel/Send", "Channel/MsgToSend", "Channel/MsgSelect/Chl",
                                      "Channel/RoomList", "Channel/JoinRoom", "Channel/Exit"};

// The messages the stand-in's friend received from the player, in order.
std::vector<std::u16string> FriendReceived(const std::shared_ptr<void>& im) {
    std::vector<std::u16string> texts;
    auto service = std::static_pointer_cast<stub::ImService>(im);
    for (const auto& m : service->Account(stub::kLocalRunFriendId).inbox) texts.push_back(m.text);
    return texts;
}

// The replay list and the network replay window each take the lobby's place while they
// are open, and give it back as it was: the lobby's controls, and the chat tab the user
// chose with its own pane alone, where a typed line goes as the tab says.
TEST(RoadProgram, WindowsOverTheLobbyGiveItBackAsItWas) {
    Program p("road-cover", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    StandIns stand;
    PrepareFolders(stand, {&p});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(p.Start()) << p.Log();
    LogInAndEnterTheLobby(p, stand.server, "tester");
    if (HasFatalFailure()) return;

    // The replay list covers the lobby, which comes back when it closes.
    ASSERT_TRUE(p.Click("Channel/WatchRpl"));
    ASSERT_TRUE(p.WaitShown("RplList/Exit")) << p.TreeText() << p.Log();
    for (const char* control : kLobbyControls) EXPECT_FALSE(p.Shown(control)) << "under the replay list: " << control;
    ASSERT_TRUE(p.Click("RplList/Exit"));
    ASSERT_TRUE(p.WaitGone("RplList/Exit"));
    for (const char* control : kLobbyControls) EXPECT_TRUE(p.WaitShown(control, 10)) << "back: " << control;

    // The friend chosen in the friend list: the friend tab with its chat box.
    ASSERT_TRUE(p.Click("Channel/SwitchIMList"));
    std::optional<Control> friendRow;
    ASSERT_TRUE(WaitFor([&] { return (friendRow = p.FindRow("Contacts", "10100")).has_value() ||
                                     p.FindRow("Contacts", u8"我的好友").has_value(); })) << p.TreeText();
    if (!friendRow) {
        ASSERT_TRUE(p.ClickAt(*p.FindRow("Contacts", u8"我的好友")));  // opens the branch
        ASSERT_TRUE(WaitFor([&] { return (friendRow = p.FindRow("Contacts", "10100")).has_value(); }))
            << p.TreeText();
    }
    ASSERT_TRUE(p.ClickAt(*friendRow));
    ASSERT_TRUE(p.WaitShown("IMChatMsg/IMChatBox/ChatMsg")) << p.TreeText();
    EXPECT_FALSE(p.Shown("Channel/ChatMsg"));

    // A watch entry in the network replay window, and back: the row chosen, then the pane's
    // own button (a double click is the two-program road's, on the room list).
    ASSERT_TRUE(p.Click("Channel/SwitchReplay"));
    std::optional<Control> entry;
    ASSERT_TRUE(WaitFor([&] { return (entry = p.FindRow("ReplayList", u8"昨日决赛")).has_value(); })) << p.TreeText();
    ASSERT_TRUE(p.ClickAt(*entry));
    ASSERT_TRUE(WaitFor([&] {
        const auto chosen = p.Find("Channel/ReplayName");
        return chosen && chosen->text.find(u8"昨日决赛") != std::string::npos;
    })) << p.TreeText();
    ASSERT_TRUE(p.Click("Channel/WatchMatch")) << p.TreeText();
    ASSERT_TRUE(p.WaitShown("NetRpl/Exit")) << p.TreeText() << p.Log();
    for (const char* control : kLobbyControls) EXPECT_FALSE(p.Shown(control)) << "under the replay: " << control;
    ASSERT_TRUE(p.Click("NetRpl/Exit"));
    ASSERT_TRUE(p.WaitGone("NetRpl/Exit"));
    ASSERT_TRUE(p.WaitShown("Channel/Send")) << p.TreeText();

    // One chat pane, the one its tab names, and the line goes to the friend.
    EXPECT_TRUE(p.Shown("IMChatMsg/IMChatBox/ChatMsg"));
    EXPECT_FALSE(p.Shown("Channel/ChatMsg")) << "both chat panes shown";
    EXPECT_FALSE(p.Shown("Channel/MsgPrePage"));
    const size_t lobbyLines = LobbyChatSent(stand.server).size();
    ASSERT_TRUE(p.Click("Channel/MsgToSend"));
    ASSERT_TRUE(p.Type("to my friend"));
    ASSERT_TRUE(p.Click("Channel/Send"));
    EXPECT_TRUE(WaitFor([&] {
        const auto texts = FriendReceived(stand.im);
        return !texts.empty() && texts.back() == u"to my friend";
    })) << p.Log();
    EXPECT_EQ(LobbyChatSent(stand.server).size(), lobbyLines) << "the line went to the channel";

    ASSERT_TRUE(p.Click("Channel/Exit"));
    ASSERT_TRUE(WaitFor([&] { return !p.Alive() || p.Shown("LoginDlg/Exit"); })) << p.TreeText();
    stand.web.Stop();
    stand.server.Stop();
}

}  // namespace

namespace {

// Two programs from folders of their own against the same stand-ins: both log in, `a` makes
// the room `room`, `b` finds it in the list and enters with a double click, both get ready
// and the match starts in both. With `missFirst` b's first double click is two presses that
// b handles further apart than the multi-click limit: it opens nothing, and b double-clicks
// again.
void MeetInARoomAndStartTheMatch(Program& a, Program& b, StandIns& stand, const std::string& room,
                                 bool missFirst = false) {
    PrepareFolders(stand, {&a, &b});
    if (::testing::Test::HasFatalFailure()) return;
    // Each is told to bind its base + the other's seat (a owns the room, seat 0; b sits in
    // seat 1): a port the test holds, so each binds one of the system's instead.
    const uint16_t heldA = a.HoldGamePort(), heldB = b.HoldGamePort();
    ASSERT_NE(heldA, 0);
    ASSERT_NE(heldB, 0);
    ASSERT_TRUE(SetGamePortBase(a.Folder(), heldA - 1));
    ASSERT_TRUE(SetGamePortBase(b.Folder(), heldB));
    ASSERT_TRUE(a.Start()) << a.Log();
    ASSERT_TRUE(b.Start()) << b.Log();
    LogInAndEnterTheLobby(a, stand.server, "tester");
    if (::testing::Test::HasFatalFailure()) return;
    LogInAndEnterTheLobby(b, stand.server, "coder");
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(a.Click("Channel/RoomName"));
    ASSERT_TRUE(a.Type(room));
    ASSERT_TRUE(a.Click("Channel/CreateRoom"));
    ASSERT_TRUE(a.WaitShown("Room/Exit")) << a.TreeText() << a.Log();
    std::function<bool(const Control&)> firstTry;
    if (missFirst)
        firstTry = [&](const Control& row) {
            // The first press shows the room's players beside the list.
            return b.PressTwiceApart(row, [&] { return b.Shown("Channel/Avatar1"); });
        };
    const RowOpening opening = DoubleClickRowUntil(
        b, "RoomList", room, "Room/Exit", [&] { return stand.server.CountReceived(stub::lobby::kJoinRoom); }, firstTry);
    ASSERT_TRUE(opening.opened) << opening.Account() << b.TreeText() << b.Log();
    if (missFirst) {
        EXPECT_FALSE(opening.misses.empty()) << "two presses that b handled further apart than the limit opened the room";
    }
    ASSERT_TRUE(a.Click("Room/Ready"));
    ASSERT_TRUE(b.Click("Room/Ready"));
    ASSERT_TRUE(a.WaitShown("Ingame/Exit", 60)) << a.TreeText() << a.Log();
    ASSERT_TRUE(b.WaitShown("Ingame/Exit", 60)) << b.TreeText() << b.Log();
    // Neither bound the port the test holds, and the match met all the same.
    for (const auto& [p, held] : {std::pair<Program*, uint16_t>{&a, heldA}, {&b, heldB}})
        EXPECT_NE(p->Log().find("peer link: port " + std::to_string(held) + " not opened"), std::string::npos)
            << p->Folder().filename() << " bound the held port " << held << "; its net play lines:\n"
            << LinesWith(p->Log(), "tolvex: netplay: ");
}

// Whether the program's match decided its first round: the score was "1P 0:0 2P" and is
// not any more.
bool RoundDecided(const Program& p) {
    const auto result = p.Find("Ingame/Result");
    return result && result->text.rfind("1P ", 0) == 0 && result->text != "1P 0:0 2P";
}

// Two programs, each from its own folder on its own display, meet in a room that one of
// them made, play a short match of the stand-in game to the result window, and return to
// the room and the lobby. The second enters the room with a double click on its row as on
// a busy machine: the first one comes as two single clicks and opens nothing, so it
// double-clicks again.
TEST(RoadProgram, TwoProgramsMeetPlayAMatchAndReturn) {
    // The single-instance rule lets one copy run per user and display: b gets a second one.
    testsupport::OwnXServer secondDisplay;
    ASSERT_TRUE(secondDisplay.Start());
    Program a("road-a", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    Program b("road-b", secondDisplay.Name());
    StandIns stand;
    MeetInARoomAndStartTheMatch(a, b, stand, "road", true);
    if (HasFatalFailure()) return;

    // The first round decided in both; then the first leaves.
    for (Program* p : {&a, &b})
        ASSERT_TRUE(WaitFor([&] { return RoundDecided(*p); }, 60)) << p->Folder().filename() << p->TreeText();
    ASSERT_TRUE(a.Click("Ingame/Exit"));
    ASSERT_TRUE(a.WaitShown("Result/Msg", 60)) << a.TreeText() << a.Log();
    ASSERT_TRUE(b.WaitShown("Result/Msg", 60)) << b.TreeText() << b.Log();

    // The result window gives way to the room; both leave it for the lobby.
    ASSERT_TRUE(a.WaitShown("Room/Exit", 60)) << a.TreeText() << a.Log();
    ASSERT_TRUE(b.WaitShown("Room/Exit", 60)) << b.TreeText() << b.Log();
    ASSERT_TRUE(a.Click("Room/Exit"));
    ASSERT_TRUE(b.Click("Room/Exit"));
    ASSERT_TRUE(a.WaitShown("Channel/JoinRoom")) << a.TreeText() << a.Log();
    ASSERT_TRUE(b.WaitShown("Channel/JoinRoom")) << b.TreeText() << b.Log();
    EXPECT_TRUE(a.Alive());
    EXPECT_TRUE(b.Alive());
    stand.web.Stop();
    stand.server.Stop();
}

}  // namespace

namespace {

// A PNG as 0xRRGGBB pixels, top row first; empty when it cannot be read.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
};
Picture ReadPng(const fs::path& file) {
    Picture picture;
    irr::SIrrlichtCreationParameters p;
    p.DriverType = irr::video::EDT_NULL;
    p.LoggingLevel = irr::ELL_NONE;
    irr::IrrlichtDevice* device = irr::createDeviceEx(p);
    if (!device) return picture;
    if (irr::video::IImage* image = device->getVideoDriver()->createImageFromFile(file.c_str())) {
        picture.width = int(image->getDimension().Width);
        picture.height = int(image->getDimension().Height);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                picture.rgb.push_back(image->getPixel(uint32_t(x), uint32_t(y)).color & 0xFFFFFF);
        image->drop();
    }
    device->drop();
    return picture;
}

// Gives the programs a test starts a switch beside their usual ones, and takes it back.
class ProgramEnv {
public:
    ProgramEnv(const char* name, const char* value) { ProgramSwitches().push_back(std::string(name) + "=" + value); }
    ~ProgramEnv() { ProgramSwitches().pop_back(); }
};

// During a two-program match, once the first round's texts changed: each program's frame as
// it put it on screen equals a fresh draw of the same state everywhere outside the game
// picture (nothing of older texts, nor of the room's window shown before the match).
TEST(RoadProgram, MatchFramesAfterChangedTextsEqualAFreshDraw) {
    // Each program writes its frame check into its own folder.
    const ProgramEnv check("TOLVEX_FRAME_CHECK", "frame-check");
    testsupport::OwnXServer secondDisplay;
    ASSERT_TRUE(secondDisplay.Start());
    Program a("road-frames-a", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    Program b("road-frames-b", secondDisplay.Name());
    StandIns stand;
    MeetInARoomAndStartTheMatch(a, b, stand, "frames");
    if (HasFatalFailure()) return;

    for (Program* p : {&a, &b}) {
        SCOPED_TRACE(p->Folder().filename().string());
        ASSERT_TRUE(WaitFor([&] { return RoundDecided(*p); }, 60)) << p->TreeText();
        const fs::path ask = p->Folder() / "frame-check-ask";
        std::ofstream(ask).put('\n');
        ASSERT_TRUE(WaitFor([&] { return p->Log().find("tolvex: frame check written") != std::string::npos; }))
            << p->Log();
        const Picture shown = ReadPng(p->Folder() / "frame-check-shown.png");
        const Picture fresh = ReadPng(p->Folder() / "frame-check-fresh.png");
        ASSERT_EQ(shown.width, 800);
        ASSERT_EQ(shown.height, 600);
        ASSERT_EQ(fresh.width, shown.width);
        ASSERT_EQ(fresh.height, shown.height);
        const auto game = p->Find("Ingame/GameRect");
        ASSERT_TRUE(game) << p->TreeText();
        int stale = 0, firstX = -1, firstY = -1, rightColumn = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                if (x >= game->x0 && x < game->x1 && y >= game->y0 && y < game->y1) continue;
                const size_t i = size_t(y) * size_t(shown.width) + size_t(x);
                if (shown.rgb[i] == fresh.rgb[i]) continue;
                if (firstX < 0) firstX = x, firstY = y;
                ++stale;
                rightColumn += x >= game->x1;
            }
        EXPECT_EQ(stale, 0) << rightColumn << " of them right of the game picture; the first at (" << firstX << ", "
                            << firstY << "); the pictures are in " << p->Folder();
    }
    stand.web.Stop();
    stand.server.Stop();
}

}  // namespace
