/*
 * Checks the message table: its 61 rows are sorted by id so that a lookup finds each one, ids
 * outside the table find nothing, and chosen rows carry the expected slot, flags and handlers. The
 * by-id getters are checked against the row fields read directly.
 */
#include <gtest/gtest.h>

#include "net/MessageHandlers.h"
#include "net/MessageTable.h"

namespace {

TEST(MessageTable, SixtyOneRowsSortedAndAllFound) {
    const MessageEntry* rows = MessageTable();
    ASSERT_EQ(kMessageCount, 61u);
    for (size_t i = 0; i < kMessageCount; ++i) {
        if (i > 0) {
            // CompareMessageId gives 1 when the first id is greater, so the ids must strictly
            // ascend, with no duplicates.
            EXPECT_EQ(CompareMessageId(&rows[i], &rows[i - 1]), 1) << i;
        }
        EXPECT_EQ(FindMessageEntry(rows[i].messageId), &rows[i]);
    }
    // 0x1000 and 0xF001 are the ends of the table: the lowest and highest ids.
    EXPECT_EQ(FindMessageEntry(0x1000), &rows[0]);
    EXPECT_EQ(FindMessageEntry(0xF001), &rows[kMessageCount - 1]);
    // Ids just below and above the ends, gaps between them, and MsgLocalCommand, which has no row,
    // must all return nullptr.
    for (int missing : {0x0000, 0x0FFF, 0x1006, 0x5000, 0x7005, 0xF002, int(MsgLocalCommand), 0xFFFF})
        EXPECT_EQ(FindMessageEntry(uint16_t(missing)), nullptr) << std::hex << missing;
    EXPECT_EQ(CompareMessageId(&rows[3], &rows[3]), 0);
    // Comparing a lower id with a higher one gives -1.
    EXPECT_EQ(CompareMessageId(&rows[0], &rows[3]), -1);
}

TEST(MessageTable, SlotsFlagsAndHandlers) {
    struct Case {
        uint16_t id;
        int16_t slot;
        uint32_t flags;
        bool reply, failure, timeout;
    } cases[] = {
        {MsgLogin, SlotLogin, 0, true, true, true},
        {MsgChannelList, SlotLogin, FlagNoDuplicate, true, false, false},
        {MsgLobbyChat, SlotChannel, FlagNoDuplicate, false, true, true},
        {MsgChangePassword, SlotChannel, 0, false, false, false},
        {MsgServerAck, SlotNone, 0, false, false, false},
        {MsgRegisterGameAddress, SlotChannel, FlagViaGameSocket, true, false, false},
        {MsgRelay4005, SlotRelay, FlagSendOnce, false, false, false},
        {MsgOpenStream, SlotData, FlagNoDuplicate, true, true, true},
        {MsgImSignOn, SlotIm, 0, true, true, true},
        {MsgPeerExchange, SlotPeer, FlagNoDuplicate, true, true, true},
    };
    // Each row's fields must match what GetMessageFlags and GetMessageSlot return for the same id.
    for (const Case& c : cases) {
        const MessageEntry* row = FindMessageEntry(c.id);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->slot, c.slot) << std::hex << c.id;
        EXPECT_EQ(row->flags, c.flags) << std::hex << c.id;
        EXPECT_EQ(GetMessageFlags(c.id), c.flags);
        EXPECT_EQ(GetMessageSlot(c.id), c.slot);
        EXPECT_EQ(row->onReply != nullptr, c.reply) << std::hex << c.id;
        EXPECT_EQ(row->onFailure != nullptr, c.failure) << std::hex << c.id;
        EXPECT_EQ(row->onTimeout != nullptr, c.timeout) << std::hex << c.id;
    }
    // One name serves several kinds: each row takes the overload of its kind.
    const MessageEntry* leave = FindMessageEntry(MsgAutoMatchLeave);
    // Each static_cast picks the overload of OnAutoMatchLeaveDone that matches the handler type.
    EXPECT_EQ(leave->onReply, static_cast<ReplyHandler>(&OnAutoMatchLeaveDone));
    EXPECT_EQ(leave->onFailure, static_cast<FailureHandler>(&OnAutoMatchLeaveDone));
    EXPECT_EQ(leave->onTimeout, static_cast<TimeoutHandler>(&OnAutoMatchLeaveDone));
    // An id with no row gives flags 0 and SlotNone.
    EXPECT_EQ(GetMessageFlags(MsgLocalCommand), 0u);
    EXPECT_EQ(GetMessageSlot(MsgLocalCommand), SlotNone);
}

}  // namespace
