// The contact list views (grouped tree, simple list), unread marks, the event table, and the
// chat box with its friend-request answers.
#include <CEGUI/CEGUI.h>

#include <functional>
#include <set>
#include <unordered_set>
#include <vector>

#include "base/GameCatalogue.h"
#include "net/ImMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "shell/ListItems.h"
#include "shell/MsgBox.h"
#include "base/TimerManager.h"
#include "ui/lobby/ImInternal.h"
#include "ui/lobby/ImSystem.h"

using imwin::Cegui;
using imwin::Child;
using imwin::FixedText;
using imwin::Num;
using imwin::SetText;

namespace {

// Each tree item stores its kind as user data. A member kind is its group kind plus one
// (kFriendsGroup 2, kFriend 3), and RefreshContactTree relies on that through kind - 1.
// kSystemGroup has no member kind, and value 1 is never used.
enum EntryKind : uintptr_t {
    kSystemGroup = 0,
    kFriendsGroup = 2,
    kFriend = 3,
    kBlockedGroup = 4,
    kBlocked = 5,
    kStrangersGroup = 6,
    kStranger = 7,
    kRecentGroup = 8,
    kRecent = 9,
};

const CEGUI::Colour kDefaultColour(1.0f, 1.0f, 1.0f, 1.0f);
// Fully transparent. Blink swaps an unread entry's text between this and kDefaultColour.
const CEGUI::Colour kHiddenColour(0.0f, 0.0f, 0.0f, 0.0f);

CEGUI::Tree* FullTree() { return dynamic_cast<CEGUI::Tree*>(Child(ImListRoot(), "Contacts")); }
CEGUI::Tree* SimpleTree() { return dynamic_cast<CEGUI::Tree*>(Child(ImListRoot(), "ContactsSimple")); }
CEGUI::Listbox* ChatList() { return dynamic_cast<CEGUI::Listbox*>(Child(ImChatRoot(), "ChatMsg")); }

// The user data holds the kind as a plain number cast to a pointer; it never points to anything.
uintptr_t KindOf(const CEGUI::TreeItem* item) { return reinterpret_cast<uintptr_t>(item->getUserData()); }

MyTreeItem* NewEntry(const std::u16string& text, uint32_t id, uintptr_t kind) {
    auto* item = new MyTreeItem(Cegui(text), id, reinterpret_cast<void*>(kind));
    item->setTextColours(kDefaultColour);
    return item;
}

// "Ann" with id 42 gives "Ann(42)". An empty name gives "?(42)".
std::u16string Label(const char16_t* name, uint32_t id) {
    std::u16string n = FixedText(name, 20);
    if (n.empty()) n = u"?";
    return n + u"(" + Num(id) + u")";
}

// The group entry of `kind` (top level of the full tree), or null.
CEGUI::TreeItem* Group(CEGUI::Tree* tree, uintptr_t kind) {
    // The table is indexed by kind. Group kinds map to the ids BuildContactTree gives them (0, -1,
    // -2, -3, -4); member kinds map to 0. The kind check then rejects any item that only shares
    // the id, so Group(tree, kFriend) returns null.
    static const int32_t kIds[] = {0, 0, -1, 0, -2, 0, -3, 0, -4};
    if (!tree || kind > kRecentGroup) return nullptr;
    CEGUI::TreeItem* item = tree->findFirstItemWithID(static_cast<uint32_t>(kIds[kind]));
    return item && KindOf(item) == kind ? item : nullptr;
}

// The contacts that entries of the tree's groups stand for: one walk, then a lookup per
// contact, which keeps a rebuild of a few thousand contacts cheap.
std::unordered_set<uint32_t> ListedContacts(CEGUI::Tree* tree) {
    std::unordered_set<uint32_t> listed;
    // Only contact groups are walked. The system group's entry is not a contact.
    for (uintptr_t g : {kFriendsGroup, kBlockedGroup, kStrangersGroup, kRecentGroup}) {
        CEGUI::TreeItem* group = Group(tree, g);
        if (!group) continue;
        for (size_t i = 0; i < group->getItemCount(); ++i) listed.insert(group->getTreeItemFromIndex(i)->getID());
    }
    return listed;
}

// Items are collected first and removed afterwards, because removing during the index walk would
// shift later items down and skip some of them.
void RemoveWhere(CEGUI::TreeItem* group, const std::function<bool(uint32_t)>& drop) {
    if (!group) return;
    std::vector<CEGUI::TreeItem*> doomed;
    for (size_t i = 0; i < group->getItemCount(); ++i) {
        CEGUI::TreeItem* item = group->getTreeItemFromIndex(i);
        if (drop(item->getID())) doomed.push_back(item);
    }
    for (CEGUI::TreeItem* item : doomed) group->removeItem(item);
}

// A contact is unread when it has a latest line and either no seen entry or a lower one. For
// example, latest 17 with seen 15 counts as unread.
bool Unread(uint32_t id) {
    const ImWindowState& im = ImState();
    auto latest = im.latestLineIds.find(id);
    if (latest == im.latestLineIds.end()) return false;
    auto seen = im.seenLineIds.find(id);
    return seen == im.seenLineIds.end() || seen->second < latest->second;
}

// True when the item's colour changed (only then does its list need drawing again).
bool Blink(CEGUI::TreeItem* item) {
    // On odd ticks unread text turns transparent and on even ticks it shows again, so it blinks at
    // the tick rate. Read entries always get the default colour.
    const bool hide = Unread(item->getID()) && (ImState().tick & 1);
    const CEGUI::ColourRect wanted(hide ? kHiddenColour : kDefaultColour);
    const CEGUI::ColourRect& now = item->getTextColours();
    if (now.d_top_left == wanted.d_top_left && now.d_top_right == wanted.d_top_right &&
        now.d_bottom_left == wanted.d_bottom_left && now.d_bottom_right == wanted.d_bottom_right)
        return false;
    item->setTextColours(wanted);
    return true;
}

// Shows at most one of the three control panels, the one named by shown; null hides all three.
void ShowPanel(const char* shown) {
    for (const char* panel : {"FriendRelated", "IngorerRelated", "RecentRelated"})
        if (CEGUI::Window* w = Child(ImCtrlRoot(), panel)) w->setVisible(shown && std::string(panel) == shown);
}

bool OnContactTreeClicked(const CEGUI::EventArgs&);
bool OnContactTreeSelectionChanged(const CEGUI::EventArgs&);
bool OnSimpleContactClicked(const CEGUI::EventArgs&);
bool OnChatLineClicked(const CEGUI::EventArgs&);
bool OnAcceptClicked(const CEGUI::EventArgs&);
bool OnRejectClicked(const CEGUI::EventArgs&);

}  // namespace

std::u16string ImPresenceText(uint8_t state, uint32_t game) {
    // States 0, 1 and 2 each get their own prefix; any other state gets the fourth.
    std::u16string text = state == 0 ? u"离线-" : state == 1 ? u"空闲-" : state == 2 ? u"游戏中-" : u"未知-";
    // The game name is added only for a state other than 0 and a game index in 0..kGameCount-1.
    // The signed cast makes 0xFFFFFFFF count as -1, so it is excluded.
    if (state != 0 && static_cast<int32_t>(game) >= 0 && static_cast<int32_t>(game) < kGameCount)
        text += g_gameDisplayNames[game];
    return text;
}

void BuildContactTree() {
    if (CEGUI::Tree* tree = FullTree()) {
        // resetList drops every entry. The five top-level groups are then added with the ids
        // Group's table expects, and the contacts are filled in by RebuildContactList.
        tree->resetList();
        tree->addItem(NewEntry(u"系统消息", 0, kSystemGroup));
        tree->addItem(NewEntry(u"我的好友", static_cast<uint32_t>(-1), kFriendsGroup));
        tree->addItem(NewEntry(u"我的黑名单", static_cast<uint32_t>(-2), kBlockedGroup));
        tree->addItem(NewEntry(u"陌生人", static_cast<uint32_t>(-3), kStrangersGroup));
        tree->addItem(NewEntry(u"最近关注", static_cast<uint32_t>(-4), kRecentGroup));
    }
    SetText(ImListRoot(), "Sta", ImState().active ? u"我在线" : u"我不在线");
    RebuildContactList();
}

void RebuildContactList() {
    if (ImState().simpleView)
        BuildSimpleContactList();
    else
        RefreshContactTree();
}

// Starts from the existing tree and reconciles it with the maps instead of rebuilding it. Recent
// entries for contacts now in a map are dropped, and so are group entries whose contact left that
// map. The listed set is then built after these removals, so a contact that moved groups is added
// again under its new group. Any exception is swallowed so that UnlockNet still runs.
void RefreshContactTree() {
    CEGUI::Tree* tree = FullTree();
    if (!tree) return;
    LockNet();
    try {
        CEGUI::TreeItem* recent = Group(tree, kRecentGroup);
        RemoveWhere(recent, [](uint32_t id) { return g_imFriends.count(id) != 0; });
        RemoveWhere(recent, [](uint32_t id) { return g_imBlocked.count(id) != 0; });
        RemoveWhere(recent, [](uint32_t id) { return g_imStrangers.count(id) != 0; });
        RemoveWhere(Group(tree, kFriendsGroup), [](uint32_t id) { return g_imFriends.count(id) == 0; });
        RemoveWhere(Group(tree, kBlockedGroup), [](uint32_t id) { return g_imBlocked.count(id) == 0; });
        RemoveWhere(Group(tree, kStrangersGroup), [](uint32_t id) { return g_imStrangers.count(id) == 0; });
        const std::pair<std::map<uint32_t, ImContact>*, uintptr_t> groups[] = {
            {&g_imFriends, kFriend}, {&g_imBlocked, kBlocked}, {&g_imStrangers, kStranger}};
        std::unordered_set<uint32_t> listed = ListedContacts(tree);
        for (const auto& [map, kind] : groups) {
            // kind - 1 is the group kind of this member kind, for example kFriend 3 gives
            // kFriendsGroup 2.
            CEGUI::TreeItem* group = Group(tree, kind - 1);
            if (!group) continue;
            for (const auto& [id, contact] : *map) {
                // Id 0 is skipped. insert fails for an id that is already listed, so existing
                // entries stay and no contact appears twice. A contact held by two maps goes under
                // the first group in the order friends, blocked, strangers.
                if (id == 0 || !listed.insert(id).second) continue;
                group->addItem(NewEntry(Label(contact.name, id), id, kind));
            }
        }
        FillRecentContacts();
    } catch (const CEGUI::Exception&) {
    }
    UnlockNet();
    tree->handleUpdatedItemData();
}

void FillRecentContacts() {
    // The simple view has no recent group.
    if (ImState().simpleView) return;
    CEGUI::Tree* tree = FullTree();
    CEGUI::TreeItem* recent = Group(tree, kRecentGroup);
    if (!recent) return;
    LockNet();
    std::unordered_set<uint32_t> listed = ListedContacts(tree);
    // Every known user name whose id is in no group is added as a recent entry.
    for (const auto& [id, known] : g_userNames)
        if (listed.insert(id).second) recent->addItem(NewEntry(Label(known.name.data(), id), id, kRecent));
    UnlockNet();
    tree->handleUpdatedItemData();
}

// Besides filling the list, builds next/previous links over friends and then strangers in the
// maps' ascending id order; SelectSimple steps through these links. For example, friends {5, 9}
// and strangers {3} give first 5, last 3, next 5→9→3 and previous 3→9→5. The links are built even
// when the list window is missing.
void BuildSimpleContactList() {
    ImWindowState& im = ImState();
    CEGUI::Tree* list = SimpleTree();
    if (list) list->resetList();
    im.nextContact.clear();
    im.previousContact.clear();
    im.firstContact = im.lastContact = -1;
    LockNet();
    const std::pair<std::map<uint32_t, ImContact>*, uintptr_t> maps[] = {{&g_imFriends, kFriend},
                                                                         {&g_imStrangers, kStranger}};
    for (const auto& [map, kind] : maps) {
        for (const auto& [id, contact] : *map) {
            if (id == 0) continue;
            if (im.firstContact == -1) im.firstContact = id;
            if (im.lastContact != -1) {
                im.nextContact[static_cast<uint32_t>(im.lastContact)] = id;
                im.previousContact[id] = static_cast<uint32_t>(im.lastContact);
            }
            im.lastContact = id;
            if (list) list->addItem(NewEntry(Label(contact.name, id), id, kind));
        }
    }
    UnlockNet();
}

void UpdateContactStatus() {
    // Presence text appears only in the full tree's friend entries.
    if (!ImState().simpleView) UpdateFriendStatusTexts();
}

void UpdateFriendStatusTexts() {
    CEGUI::TreeItem* friends = Group(FullTree(), kFriendsGroup);
    if (!friends) return;
    LockNet();
    // For each friend, every item of the group is scanned, so the cost is friends times entries.
    // Matching entries get "Label[presence]".
    for (const auto& [id, contact] : g_imFriends) {
        if (id == 0) continue;
        for (size_t i = 0; i < friends->getItemCount(); ++i) {
            CEGUI::TreeItem* item = friends->getTreeItemFromIndex(i);
            if (item->getID() == id)
                item->setText(Cegui(Label(contact.name, id) + u"[" + ImPresenceText(contact.state, contact.game) + u"]"));
        }
    }
    UnlockNet();
    // FullTree is non-null here, because the friends group was found in it above.
    FullTree()->handleUpdatedItemData();
}

void TrackUnreadLines() {
    ImWindowState& im = ImState();
    bool rebuild = false;
    LockNet();
    // Only the contacts the maps still hold: those they dropped past their caps go here too.
    std::map<uint32_t, int32_t> latest;
    // latestLineIds is rebuilt from each friend's and stranger's last message, so contacts without
    // messages drop out of it.
    for (auto* map : {&g_imFriends, &g_imStrangers})
        for (const auto& [id, contact] : *map)
            if (!contact.messages.empty()) latest[id] = static_cast<int32_t>(contact.messages.back().messageId);
    im.latestLineIds.swap(latest);
    // Seen entries for contacts that are no longer in either map are erased.
    for (auto it = im.seenLineIds.begin(); it != im.seenLineIds.end();)
        it = g_imFriends.count(it->first) || g_imStrangers.count(it->first) ? std::next(it) : im.seenLineIds.erase(it);
    std::unordered_set<uint32_t> listed;
    CEGUI::Tree* view = im.windowsCreated ? (im.simpleView ? SimpleTree() : FullTree()) : nullptr;
    if (view && !im.simpleView) listed = ListedContacts(view);
    // Walks back from the newest message to the first one newer than lastProcessedMessageId; this
    // relies on ids rising along g_imMessages. With ids 10, 11, 12 and 11 already processed, the
    // walk stops on 11 and steps forward, so only 12 is handled. With 5 processed, it stops at the
    // beginning on 10, which stays included.
    if (!g_imMessages.empty()) {
        auto it = g_imMessages.end();
        do {
            --it;
        } while (it != g_imMessages.begin() && static_cast<int32_t>(it->messageId) > im.lastProcessedMessageId);
        if (static_cast<int32_t>(it->messageId) <= im.lastProcessedMessageId) ++it;
        for (; it != g_imMessages.end(); ++it) {
            // lastProcessedMessageId advances for every new message, even when the windows are not
            // created. Such messages never ask for a rebuild later.
            im.lastProcessedMessageId = static_cast<int32_t>(it->messageId);
            // Once a rebuild is due, the remaining messages are only counted as processed; one
            // rebuild covers them all.
            if (!im.windowsCreated || g_imBlocked.count(it->senderId) || it->senderId == 0 || rebuild) continue;
            const bool shown = view && (im.simpleView ? view->findFirstItemWithID(it->senderId) != nullptr
                                                      : listed.count(it->senderId) != 0);
            if (!shown) rebuild = true;
        }
    }
    UnlockNet();
    // The rebuild runs after UnlockNet, and only while the list is shown.
    if (im.windowsCreated && im.listShown && rebuild) RebuildContactList();
}

void BlinkUnreadContacts() {
    // The simple view touches only contacts that have a latest line; entries without one keep
    // their colour.
    if (ImState().simpleView) {
        CEGUI::Tree* list = SimpleTree();
        if (!list) return;
        bool changed = false;
        for (const auto& [id, line] : ImState().latestLineIds) {
            (void)line;
            if (CEGUI::TreeItem* item = list->findFirstItemWithID(id)) changed = Blink(item) || changed;
        }
        if (changed) list->invalidate();
        return;
    }
    CEGUI::Tree* tree = FullTree();
    if (!tree) return;
    bool changed = false;
    // In the full tree, only the system group's entry and the members of friends and strangers
    // blink. Blocked and recent entries never do.
    if (CEGUI::TreeItem* system = Group(tree, kSystemGroup)) changed = Blink(system);
    for (uintptr_t g : {kFriendsGroup, kStrangersGroup})
        if (CEGUI::TreeItem* group = Group(tree, g))
            for (size_t i = 0; i < group->getItemCount(); ++i)
                changed = Blink(group->getTreeItemFromIndex(i)) || changed;
    if (changed) tree->invalidate();
}

namespace {

// With an entry selected, this moves along its next or previous link and does nothing at the end
// of the chain. With nothing selected, "next" picks the last contact and "previous" picks the
// first. The result is always 0.
uint32_t SelectSimple(bool next) {
    ImWindowState& im = ImState();
    if (!im.windowsCreated || !im.listShown || !im.simpleView) return 0;
    CEGUI::Tree* list = SimpleTree();
    if (!list) return 0;
    // int64_t holds either -1 or any uint32_t id.
    int64_t target = -1;
    if (CEGUI::TreeItem* selected = list->getFirstSelectedItem()) {
        const auto& links = next ? im.nextContact : im.previousContact;
        auto it = links.find(selected->getID());
        if (it != links.end()) target = it->second;
    } else {
        target = next ? im.lastContact : im.firstContact;
    }
    if (target == -1) return 0;
    CEGUI::TreeItem* item = list->findFirstItemWithID(static_cast<uint32_t>(target));
    if (!item) return 0;
    list->clearAllSelections();
    list->setItemSelectState(item, true);
    CEGUI::WindowEventArgs args(list);
    // The fired click runs OnSimpleContactClicked, so the chat box follows as if the player had
    // clicked the entry.
    list->fireEvent(CEGUI::Window::EventMouseClick, args, "");
    return 0;
}

}  // namespace

uint32_t SelectPrevImContact() { return SelectSimple(false); }
uint32_t SelectNextImContact() { return SelectSimple(true); }

// ---- Chat box.

void RefreshChatBox() {
    // Redraws the chat box for chatTarget: -1 means nothing chosen, 0 means the system events,
    // below -1 means unknown, and any other value is a contact id.
    ImWindowState& im = ImState();
    CEGUI::Window* chat = ImChatRoot();
    CEGUI::Listbox* list = ChatList();
    if (!chat || !list) return;
    SetText(chat, "ErrorMsg", u"");
    if (CEGUI::Window* w = Child(chat, "ErrorMsg")) w->show();
    if (CEGUI::Window* w = Child(chat, "AcceptOrReject")) w->hide();
    CEGUI::Scrollbar* bar = list->getVertScrollbar();
    // The scroll state is read before the list is rebuilt, so the reader's position can be
    // restored afterwards.
    const float position = bar->getScrollPosition();
    const float bottom = bar->getDocumentSize() - bar->getPageSize();
    if (im.chatTarget == -1) {
        list->resetList();
        SetText(chat, "Sta", im.simpleView ? u"请选取用户..." : u"请选取用户或系统消息...");
    } else if (im.chatTarget == 0) {
        SetText(chat, "Sta", u"正在查看系统消息...");
        // The selected line's id is remembered so the same line can be selected again after the
        // rebuild.
        CEGUI::ListboxItem* selected = list->getFirstSelectedItem();
        const int64_t selectedId = selected ? static_cast<int64_t>(selected->getID()) : -1;
        list->resetList();
        CEGUI::ListboxItem* keep = nullptr;
        bool rebuild = false;
        LockNet();
        try {
            int shown = 0;
            // Takes at most the 60 newest events, newest first. Each is inserted at the top, so
            // the finished list runs oldest first. The first time an event is seen, a request
            // state keyed by its message id is created, with the line's first character as its
            // command.
            for (auto it = g_imEvents.rbegin(); it != g_imEvents.rend() && shown < 60; ++it, ++shown) {
                const char16_t letter = it->line[0];
                auto state = im.requestStates.find(it->messageId);
                if (state == im.requestStates.end()) {
                    ImRequestState fresh;
                    fresh.command = letter;
                    fresh.userId = it->userId;
                    fresh.messageId = it->messageId;
                    state = im.requestStates.emplace(it->messageId, fresh).first;
                }
                std::u16string rest = FixedText(it->line, 200);
                // The first character is the command letter, not text, so it is cut before
                // display.
                if (!rest.empty()) rest.erase(0, 1);
                std::u16string text = letter == u'1'   ? u"[请求添加你为好友]"
                                      : letter == u'2' ? u"[好友添加验证通过]"
                                                       : u"[好友添加验证拒绝]";
                text += rest;
                // The first time a '2' event is shown, it is marked answered and causes one
                // contact-list rebuild.
                if (letter == u'2' && !state->second.answered) {
                    state->second.answered = 1;
                    rebuild = true;
                }
                // The user data carries the command letter for ShowChatLineActions.
                auto* item = new MyListItem(Cegui(text), it->messageId, reinterpret_cast<void*>(uintptr_t(letter)));
                if (list->getItemCount() == 0)
                    list->addItem(item);
                else
                    list->insertItem(item, nullptr);  // at the top: oldest first
                if (static_cast<int64_t>(it->messageId) == selectedId) keep = item;
            }
            // Viewing the system events marks contact 0's latest line as seen, which stops the
            // system entry blinking.
            auto system = g_imFriends.find(0);
            if (system != g_imFriends.end() && !system->second.messages.empty())
                im.seenLineIds[0] = static_cast<int32_t>(system->second.messages.back().messageId);
        } catch (const CEGUI::Exception&) {
        }
        // The answers to lines the event list has dropped past its cap are never asked again.
        if (im.requestStates.size() > kImMaxEvents) {
            std::unordered_set<uint32_t> lines;
            for (const ImEvent& e : g_imEvents) lines.insert(e.messageId);
            for (auto it = im.requestStates.begin(); it != im.requestStates.end();)
                it = lines.count(it->first) ? std::next(it) : im.requestStates.erase(it);
        }
        UnlockNet();
        // The remembered line's actions are shown again after the lock is released.
        if (keep) ShowChatLineActions(keep);
        if (rebuild && im.listShown) RebuildContactList();
    } else if (im.chatTarget < -1) {
        SetText(chat, "Sta", u"未知联系人...");
    } else {
        list->resetList();
        const uint32_t id = static_cast<uint32_t>(im.chatTarget);
        LockNet();
        const ImContact* contact = nullptr;
        if (auto f = g_imFriends.find(id); f != g_imFriends.end()) contact = &f->second;
        // An id found in both maps takes the strangers entry.
        if (auto s = g_imStrangers.find(id); s != g_imStrangers.end()) contact = &s->second;
        std::u16string name = contact ? FixedText(contact->name, 20) : std::u16string();
        if (name.empty()) name = u"?";
        SetText(chat, "Sta", u"正在与" + name + u"(" + Num(id) + u")聊天中...");
        if (!contact) {
            SetText(chat, "ErrorMsg", u"未知联系人");
        } else {
            try {
                // The simple view shows the 6 newest lines and the full view the 10 newest, oldest
                // at the top.
                const int most = im.simpleView ? 6 : 10;
                int shown = 0;
                for (auto it = contact->messages.rbegin(); it != contact->messages.rend() && shown < most; ++it, ++shown) {
                    auto* item = new MyListItem(Cegui(FixedText(it->text, 200)), it->messageId, nullptr);
                    if (list->getItemCount() == 0)
                        list->addItem(item);
                    else
                        list->insertItem(item, nullptr);
                }
            } catch (const CEGUI::Exception&) {
            }
            // Showing the conversation marks its latest line as seen, which ends that contact's
            // blink.
            if (!contact->messages.empty()) im.seenLineIds[id] = static_cast<int32_t>(contact->messages.back().messageId);
        }
        UnlockNet();
    }
    // Follow the newest line unless the player scrolled up to read older ones.
    if (position <= 0.9f * bottom)
        bar->setScrollPosition(position);
    else
        bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
}

// The command letter is the low 16 bits of the user data. Lines that are not requests clear the
// message and hide the buttons. An unanswered request shows the buttons. An answered or untracked
// request shows the message instead.
void ShowChatLineActions(CEGUI::ListboxItem* item) {
    CEGUI::Listbox* list = ChatList();
    if (!list || !item) return;
    list->setItemSelectState(item, true);
    list->ensureItemIsVisible(item);
    CEGUI::Window* error = Child(ImChatRoot(), "ErrorMsg");
    CEGUI::Window* answer = Child(ImChatRoot(), "AcceptOrReject");
    const auto letter = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(item->getUserData()) & 0xFFFF);
    const auto& states = ImState().requestStates;
    auto state = states.find(item->getID());
    if (letter != u'1') {
        if (error) error->setText("");
        if (answer) answer->hide();
    } else if (state != states.end() && !state->second.answered) {
        if (error) error->hide();
        if (answer) answer->show();
    } else {
        if (error) {
            error->show();
            error->setText(Cegui(u"该请求已处理"));
        }
        if (answer) answer->hide();
    }
}

// Returns the state only for a selected, unanswered '1' request. The pointer points into
// requestStates and is valid only until that map changes.
ImRequestState* AnswerableRequest() {
    CEGUI::Listbox* list = ChatList();
    CEGUI::ListboxItem* item = list ? list->getFirstSelectedItem() : nullptr;
    if (!item) return nullptr;
    auto it = ImState().requestStates.find(item->getID());
    if (it == ImState().requestStates.end() || it->second.answered || it->second.command != u'1') return nullptr;
    return &it->second;
}

namespace {

void AnswerRequest(CEGUI::ListboxItem* item, bool accept) {
    ImWindowState& im = ImState();
    auto it = im.requestStates.find(item->getID());
    if (it == im.requestStates.end()) return;
    // opResult is cleared first, so a code left from an earlier operation is not read as this
    // answer's result.
    im.opResult = 0;
    // Accepting user 1234 sends "2|1234"; rejecting sends "3|1234".
    std::u16string command = std::u16string(1, accept ? u'2' : u'3') + u"|" + Num(it->second.userId);
    const uint32_t sent = NetImSend(0, command.data(), 1, &StoreImOpResult, nullptr, 0, kDefaultTimeout);
    std::u16string text;
    // The answer counts as done only when the send returned 0 and no result code was stored. A
    // stored code is shown through ImResultText; any other outcome gets a generic failure text.
    if (sent == 0 && im.opResult == 0) {
        text = accept ? u"接受好友添加请求成功" : u"拒绝好友添加请求成功";
        it->second.answered = 1;
    } else if (im.opResult != 0) {
        text = ImResultText(im.opResult);
    } else {
        text = accept ? u"接受好友添加请求失败" : u"拒绝好友添加请求失败";
    }
    ShowChatLineActions(item);
    ShowMsgBox(ImChatRoot(), u"提示", text.c_str(), nullptr, 0, kMsgBoxOk, -1, -1, &OnImPromptClosed, 0);
}

}  // namespace

void AcceptFriendRequest(CEGUI::ListboxItem* item) { AnswerRequest(item, true); }
void RejectFriendRequest(CEGUI::ListboxItem* item) { AnswerRequest(item, false); }

// Resumes the timers that OnAnswerClicked paused before sending the answer.
void OnImPromptClosed(uint32_t, uintptr_t) { ResumeAllTimers(); }

// ---- Events.

namespace {

bool OnContactTreeClicked(const CEGUI::EventArgs&) {
    CEGUI::Tree* tree = FullTree();
    CEGUI::TreeItem* item = tree ? tree->getFirstSelectedItem() : nullptr;
    if (!item) return true;
    ImWindowState& im = ImState();
    // Resetting the colour at once stops an entry that is hidden mid-blink from staying invisible.
    item->setTextColours(kDefaultColour);
    switch (KindOf(item)) {
    // Group clicks clear the chat target, except the system group, which shows the events. Friends
    // and strangers open their conversation; blocked and recent entries only switch the panel.
    case kSystemGroup: ShowPanel(nullptr); im.chatTarget = 0; break;
    case kFriendsGroup: ShowPanel("FriendRelated"); im.chatTarget = -1; break;
    case kFriend: ShowPanel("FriendRelated"); im.chatTarget = static_cast<int32_t>(item->getID()); break;
    case kBlockedGroup:
    case kBlocked: ShowPanel("IngorerRelated"); im.chatTarget = -1; break;
    case kStrangersGroup:
    case kRecentGroup: ShowPanel(nullptr); im.chatTarget = -1; break;
    case kStranger: ShowPanel("RecentRelated"); im.chatTarget = static_cast<int32_t>(item->getID()); break;
    case kRecent: ShowPanel("RecentRelated"); im.chatTarget = -1; break;
    default: break;
    }
    RefreshChatBox();
    BlinkUnreadContacts();
    if (im.selectionCallback) im.selectionCallback(0);
    return true;
}

bool OnContactTreeSelectionChanged(const CEGUI::EventArgs&) {
    CEGUI::Tree* tree = FullTree();
    CEGUI::TreeItem* item = tree ? tree->getFirstSelectedItem() : nullptr;
    // Only group entries, whose ids are negative as int32_t, open or close; the system group is
    // excluded. Opening the recent group refills it.
    if (!item || static_cast<int32_t>(item->getID()) >= 0 || KindOf(item) == kSystemGroup) return true;
    item->toggleIsOpen();
    if (item->getIsOpen() && KindOf(item) == kRecentGroup) FillRecentContacts();
    tree->handleUpdatedItemData();
    return true;
}

bool OnSimpleContactClicked(const CEGUI::EventArgs&) {
    CEGUI::Tree* list = SimpleTree();
    CEGUI::TreeItem* item = list ? list->getFirstSelectedItem() : nullptr;
    if (!item) return true;
    ImWindowState& im = ImState();
    im.chatTarget = static_cast<int32_t>(item->getID());
    RefreshChatBox();
    item->setTextColours(kDefaultColour);
    list->invalidate();
    if (im.selectionCallback) im.selectionCallback(0);
    return true;
}

bool OnChatLineClicked(const CEGUI::EventArgs&) {
    CEGUI::Listbox* list = ChatList();
    // Line actions exist only in the system events view.
    if (ImState().chatTarget != 0 || !list) return true;
    if (CEGUI::ListboxItem* item = list->getFirstSelectedItem()) ShowChatLineActions(item);
    return true;
}

bool OnAnswerClicked(bool accept) {
    if (!AnswerableRequest()) return true;
    // The selection is non-null here because AnswerableRequest has just found it. The timers stay
    // paused until the prompt closes.
    CEGUI::ListboxItem* item = ChatList()->getFirstSelectedItem();
    PauseAllTimers();
    if (accept)
        AcceptFriendRequest(item);
    else
        RejectFriendRequest(item);
    return true;
}

bool OnAcceptClicked(const CEGUI::EventArgs&) { return OnAnswerClicked(true); }
bool OnRejectClicked(const CEGUI::EventArgs&) { return OnAnswerClicked(false); }

}  // namespace

void ImOnCtrlButton(int button);

void ImSubscribeEvents(CEGUI::Window* list, CEGUI::Window* ctrl, CEGUI::Window* chat) {
    auto on = [](CEGUI::Window* root, const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
        if (CEGUI::Window* w = Child(root, path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
    };
    on(list, "Contacts", CEGUI::Window::EventMouseClick, &OnContactTreeClicked);
    on(list, "Contacts", CEGUI::Tree::EventSelectionChanged, &OnContactTreeSelectionChanged);
    on(list, "ContactsSimple", CEGUI::Window::EventMouseClick, &OnSimpleContactClicked);
    // Each button passes its index in this table (0 to 5) to ImOnCtrlButton. Buttons missing from
    // the layout are skipped.
    static const char* const kButtons[] = {"FriendRelated/AddFriend",   "FriendRelated/DelFriend",
                                           "IngorerRelated/AddIngorer", "IngorerRelated/DelIngorer",
                                           "RecentRelated/AddFriend",   "RecentRelated/AddIngorer"};
    for (int i = 0; i < 6; ++i) {
        if (CEGUI::Window* w = Child(ctrl, kButtons[i]))
            w->subscribeEvent(CEGUI::PushButton::EventClicked, [i](const CEGUI::EventArgs&) {
                ImOnCtrlButton(i);
                return true;
            });
    }
    on(chat, "AcceptOrReject/Accept", CEGUI::PushButton::EventClicked, &OnAcceptClicked);
    on(chat, "AcceptOrReject/Reject", CEGUI::PushButton::EventClicked, &OnRejectClicked);
    on(chat, "ChatMsg", CEGUI::Window::EventMouseClick, &OnChatLineClicked);
}
