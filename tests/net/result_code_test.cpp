#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/ResultCode.h"

namespace {

std::u16string Text() { return GetResultText(); }

TEST(ResultCode, TableTextsByExactCode) {
    struct Case {
        uint32_t code;
        const char16_t* text;
    } cases[] = {
        {0x2300, u"铜板不足"},          {0x2202, u"铜板不足"},       {0x220A, u"铜板不足"},
        {0x2600, u"房间人满或不存在"},  {0x2100, u"房间人满或不存在"},
        {ResNetTimeout, u"网络操作超时"}, {ResDuplicateRequest, u"重复提交请求"},
        {ResSendQueueFull, u"发送队列满"}, {ResBadUdpSocket, u"新建UDPSocket无效"},
        {0x1105, u"版本太老，请下载新版本"}, {0x6300, u"服务器提交失败"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::u16string(SetResultCode(c.code)), c.text) << std::hex << c.code;
        EXPECT_EQ(GetResultCode(), c.code);
    }
    EXPECT_EQ(std::u16string(LookupResultText(0x1101, true)), u"Name/Password Error");
    EXPECT_EQ(LookupResultText(0x2101), nullptr);
    EXPECT_EQ(LookupResultText(ResBadArgument), nullptr);
    EXPECT_EQ(ServerResultCode(0x2000, 3), uint32_t(ResJoinNoCoins));
}

TEST(ResultCode, CodeWithoutTextLeavesThePreviousText) {
    SetResultCode(ResDnsFailed);
    EXPECT_EQ(std::u16string(SetResultCode(0x2101)), u"服务器域名解析失败");
    EXPECT_EQ(GetResultCode(), 0x2101u);
}

TEST(ResultCode, SocketFailureKeepsItsOwnText) {
    StoreResultCodeWithText(98, u"不能创建UDP监听Socket");
    EXPECT_EQ(GetResultCode(), 98u);
    EXPECT_EQ(Text(), u"不能创建UDP监听Socket");
    // A later code without a text leaves the buffer, so the socket text stays readable.
    StoreResultCode(0x2101);
    EXPECT_EQ(Text(), u"不能创建UDP监听Socket");
}

TEST(ResultCode, ThreadWithItsOwnResultIsNotOverwrittenByOthers) {
    ResultState mine;
    mine.code = ResJoinNoCoins;
    std::thread worker([&] {
        AdoptResultState(mine);  // its synchronous request ended with this code
        std::thread other([] { SetResultCode(ResDnsFailed); });
        other.join();
        EXPECT_EQ(GetResultCode(), uint32_t(ResJoinNoCoins));
        EXPECT_EQ(Text(), u"铜板不足");
        // A code it stores itself afterwards is its own too.
        StoreResultCode(ResBadPassword);
        EXPECT_EQ(Text(), u"用户名或者密码错误");
        ClearOwnResult();
        EXPECT_EQ(GetResultCode(), uint32_t(ResBadPassword));  // the last stored by anyone
    });
    worker.join();
    // Threads without a result of their own see the last code stored.
    EXPECT_EQ(GetResultCode(), uint32_t(ResBadPassword));
}

TEST(ResultCode, TextIsCutToTheBuffer) {
    std::u16string longText(300, u'x');
    StoreResultCodeWithText(5, longText.c_str());
    EXPECT_EQ(Text().size(), kResultTextUnits - 1);
}

}  // namespace
