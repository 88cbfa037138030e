// The fixture of the replay list tests: the Null renderer, a fresh program folder as the
// working directory, the lobby window's stand-in "Channel", and the settings and launch
// state restored after each test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <CEGUI/CEGUI.h>

#include <filesystem>
#include <string>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/SessionRunner.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "app/TvxLiveMain.h"
#include "tests/support/NullGui.h"
#include "tests/support/PendingWindow.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/RplListInternal.h"

namespace rpltest {

namespace fs = std::filesystem;

// Returns "<no window>" when the path finds nothing, so a missing window shows up in an assertion
// message instead of a null dereference.
inline std::string Text(const char* path) {
    CEGUI::Window* w = RplListDlg::Find(path);
    return w ? std::string(w->getText().c_str()) : std::string("<no window>");
}

// False in three cases: the window is missing, it is not a ToggleButton, or it is not selected.
inline bool Selected(const char* path) {
    auto* t = dynamic_cast<CEGUI::ToggleButton*>(RplListDlg::Find(path));
    return t && t->isSelected();
}

// CountLobbyExit, the callback SetUp registers for the "Channel" window, counts its calls here.
// SetUp sets the count back to zero for each test.
inline int g_lobbyExits = 0;
inline void CountLobbyExit() { ++g_lobbyExits; }

class RplListTest : public testsupport::NullGuiTest {
protected:
    // The settings are saved before anything below changes them, so TearDown can put them back.
    // The folder name carries the process id, so test processes running at once each get their own
    // folder. It is removed before it is created, so files left by an earlier run cannot show up
    // in a list.
    void SetUp() override {
        NullGuiTest::SetUp();
        savedConfig_ = g_config;
        folder_ = fs::path(TOLVEX_TEST_TMP) / ("rpllist-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The previous directory is kept so TearDown can return to it. Making the fresh folder
        // current lets relative paths such as Replay/kof97 resolve inside it.
        previous_ = fs::current_path();
        fs::current_path(folder_);
        SetGame(u"kof97");
        g_launchMode = kLaunchOrdinary;
        g_liveMain.loopMode = kLoopGui;
        g_playMode = NetworkMatch;
        g_lastSessionResult = 0;
        g_lastSessionError[0] = 0;
        g_config.useaudio = 1;
        g_config.audiovol = 0.5f;
        g_config.disablewinscale = 1;
        g_lobbyExits = 0;
        OpenPendingWindow("Channel", "lobby", "", &CountLobbyExit);
        // What the lobby holds covers the main window, as in the real one: the stand-in's frame
        // and title lie outside.
        testsupport::CoverDisplayWithInside(FindWindow("Channel"));
    }
    // The windows are closed before the globals are reset. The old directory is made current again
    // before remove_all, because the folder being removed is the current directory until then.
    void TearDown() override {
        CloseRplListWindow();
        ClosePendingWindow("Channel");
        RplListDlg::FreeDetailCopy();
        SetGameStateCallback(nullptr);
        SetReplayPositionCallback(nullptr);
        SetGameOnlyView(0);
        g_sessionStop = 0;
        g_config = savedConfig_;
        g_launchMode = kLaunchOrdinary;
        g_liveMain.loopMode = kLoopGui;
        g_currentRomName[0] = 0;
        fs::current_path(previous_);
        fs::remove_all(folder_);
        NullGuiTest::TearDown();
    }

    // Copies at most kCoreNameUnits - 1 code units and then a terminator. A longer name loses its
    // tail instead of overrunning g_sessionGameName.
    static void SetGame(const std::u16string& name) {
        std::u16string n = name.substr(0, kCoreNameUnits - 1);
        std::copy(n.begin(), n.end(), g_sessionGameName);
        g_sessionGameName[n.size()] = 0;
    }
    // Matches the game name "kof97" that SetUp sets.
    fs::path ReplayFolder() const { return folder_ / "Replay" / "kof97"; }
    // Creates an empty file. A failed fopen ends only AddFile, because ASSERT_NE returns from the
    // function it is in, so the calling test goes on.
    void AddFile(const std::string& name) {
        fs::create_directories(ReplayFolder());
        std::FILE* f = std::fopen((ReplayFolder() / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    CEGUI::Listbox* List() const {
        return dynamic_cast<CEGUI::Listbox*>(RplListDlg::Find("RplListDlg/RplList/ReplayList"));
    }
    // Gives the texts in item index order. It gives an empty vector when the path finds no
    // Listbox.
    std::vector<std::string> ListTexts(const char* path = "RplListDlg/RplList/ReplayList") const {
        std::vector<std::string> out;
        auto* list = dynamic_cast<CEGUI::Listbox*>(RplListDlg::Find(path));
        if (!list) return out;
        for (size_t i = 0; i < list->getItemCount(); ++i) out.push_back(list->getListboxItemFromIndex(i)->getText().c_str());
        return out;
    }
    // Selects the list's item with this text and presses OK.
    void Play(const std::string& name) {
        // Earlier selections are cleared so that OK acts on this item alone. A failed ASSERT here
        // returns from Play without clicking.
        CEGUI::Listbox* list = List();
        ASSERT_NE(list, nullptr);
        list->clearAllSelections();
        CEGUI::ListboxItem* item = list->findItemWithText(testsupport::Utf8(name), nullptr);
        ASSERT_NE(item, nullptr) << name;
        list->setItemSelectState(item, true);
        gui.Click(RplListDlg::Find("RplListDlg/RplList/OK"));
    }

    fs::path folder_;
    fs::path previous_;
    ConfigData savedConfig_;
};

}  // namespace rpltest
