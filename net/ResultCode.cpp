/*
 * Keeps the network layer's last result code, maps codes to table texts and gives each thread its
 * own view of the result. Every store goes to one mutex-guarded global state. When the calling
 * thread has adopted a result of its own, the store also goes to that thread-local copy, and reads
 * prefer it. GetResultText resolves the view's code through the sorted table, falling back to the
 * text stored with the code. It copies the text into a per-thread buffer, so threads never share
 * the pointer it returns.
 */
#include "net/ResultCode.h"

#include <mutex>

namespace {

// One table row: a code with its main-edition and English texts, both string literals.
struct ResultTextRow {
    uint32_t code;
    const char16_t* text;
    const char16_t* english;
};

// Sorted by code.
constexpr ResultTextRow kTexts[] = {
    {ResNetTimeout, u"网络操作超时", u"Network Operation Timeout"},
    {ResBufferTooSmall, u"缓冲区不足", u"Buffer is Not Enough"},
    {ResDnsFailed, u"服务器域名解析失败", u"DNS Lookup Failed"},
    {ResSendQueueFull, u"发送队列满", u"Sending Queue is Full"},
    {ResDuplicateRequest, u"重复提交请求", u"Duplicated Operation"},
    {ResBadUdpSocket, u"新建UDPSocket无效", u"Invalid New UDP Socket"},
    {ResRegisterServerError, u"服务器内部错误", u"Internal Server Error"},
    {ResBadPassword, u"用户名或者密码错误", u"Name/Password Error"},
    {ResEnterChannelError, u"进入频道错误", u"Entering Channel Error"},
    {ResVersionTooOld, u"版本太老，请下载新版本",
     u"TolVEX Version is Too Old, Please Download the Latest Version"},
    {ResUserExists, u"该用户已经存在", u"UserName Already Exists"},
    {ResLoginVersionTooOld, u"版本太老，服务器拒绝登陆", u"TolVEX Version is Too Old, Login Refused"},
    {ResNoUserInfo, u"获取用户信息失败", u"Error While Getting Player's Infomation"},
    {ResRegisterClosed, u"服务器关闭注册", u"Registration Closed"},
    {ResLoginServerError, u"服务器内部错误", u"Internal Server Error"},
    {ResNoUserRights, u"获取用户权限失败", u"Getting User Permission Failed"},
    {ResLoginBarred, u"已被禁止登录", u"Login is Forbidden"},
    {ResLobbyFull, u"大厅人满", u"Too Many Users"},
    {ResRoomFullOrMissing, u"房间人满或不存在", u"Room Full/Doesn't Exist"},
    {ResCreateRoomFailed, u"创建房间失败", u"Creating Room Failed"},
    {ResLobbyChatFailed, u"发送消息失败", u"Sending Message Failed"},
    {ResSetUserInfoFailed, u"设置用户信息失败", u"Error While Getting Player's Infomation"},
    {ResUserInfoFailed, u"获取用户信息失败", u"Error While Getting Player's Infomation"},
    {ResBroadcastFailed, u"广播消息失败", u"Broadcast Message Failed"},
    {ResBadRoomPassword, u"房间密码错误", u"Room Password Error"},
    {ResCreateNoCoins, u"铜板不足", u"Not Enough Coins"},
    {ResLobbyChatBarred, u"已被禁止发言", u"Sending Messages is Forbidden"},
    {ResOldPasswordWrong, u"原密码错误", u"Original Password Error"},
    {ResUserRecordFailed, u"获取用户战绩失败", u"Error While Getting Player's Score"},
    {ResAvatarMissing, u"该用户Avatar不存在", u"Player's Avatar Doesn't Exist"},
    {ResBroadcastNoCoins, u"铜板不足", u"Not Enough Coins"},
    {ResJoinNoCoins, u"铜板不足", u"Not Enough Coins"},
    {ResCreateBarred, u"已被禁止创建", u"Creating Rooom is Forbidden"},
    {ResLobbyChatNoPermission, u"没有权限", u"Permission is Denied"},
    {ResAvatarListFailed, u"获取Avatar列表失败", u"Error At Loading Avatar List"},
    {ResBroadcastChargeFailed, u"扣除铜板失败", u"Error While Paying Coins"},
    {ResJoinBarred, u"已被禁止加入", u"Joining Room is Forbidden"},
    {ResCreateNoPermission, u"没有权限", u"Permission is Denied"},
    {ResJoinNoPermission, u"没有权限", u"Permission is Denied"},
    {ResRoomUnavailable, u"房间人满或不存在", u"Room Full/Doesn't Exist"},
    {ResRoomChatFailed, u"发送消息失败", u"Sending Message Failed"},
    {ResRoomChatBarred, u"已被禁止发言", u"Sending Messages is Forbidden"},
    {ResRoomChatNoPermission, u"没有权限", u"Permission is Denied"},
    {ResWatchEntryNotFound, u"录像未找到", u"Replay Not Found"},
    {ResExchangeFailed, u"兑换铜板失败", u"Exchanging Coin Failed"},
    {ResBadGoldAmount, u"金币数量错误", u"Gold Count Error"},
    {ResExchangeSubmitFailed, u"服务器提交失败", u"Server Failed"},
};
// Pins the row count at 47; ResBadArgument (0x0106) is the one enum value without a row, so
// looking it up returns nullptr.
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 47, "every code with a text");

std::mutex g_resultLock;
ResultState g_lastResult;  // under g_resultLock

// The calling thread's own result, while it has one.
thread_local bool t_hasOwn = false;
// Read only while t_hasOwn is true; ClearOwnResult leaves the old value here but unread.
thread_local ResultState t_own;
// Per-thread despite its name, so the pointer GetResultText returns is overwritten only by the
// same thread's next call.
thread_local char16_t g_resultText[kResultTextUnits] = {};

// Copies at most kResultTextUnits - 1 units and always terminates: a 150-unit source keeps its
// first 99 units plus the terminator. src must not be null.
void CopyText(char16_t* dst, const char16_t* src) {
    size_t n = 0;
    while (src[n] && n + 1 < kResultTextUnits) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
}

// The global state is written under the lock first; t_own is written outside it because it is
// thread-local and no other thread reads it.
void Store(const ResultState& state) {
    {
        std::lock_guard<std::mutex> lock(g_resultLock);
        g_lastResult = state;
    }
    if (t_hasOwn) t_own = state;  // a thread with a result of its own keeps seeing its latest
}

}  // namespace

// Binary search over kTexts, so the rows must stay sorted by code. For 0x0106: mid 23 (0x210A)
// sets hi to 23, mid 11 sets hi to 11, mid 5 (0x0105) sets lo to 6, then mids 8, 7 and 6 shrink hi
// to 6, and the loop ends returning nullptr.
const char16_t* LookupResultText(uint32_t code, bool englishEdition) {
    size_t lo = 0, hi = sizeof(kTexts) / sizeof(kTexts[0]);
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kTexts[mid].code == code) return englishEdition ? kTexts[mid].english : kTexts[mid].text;
        if (kTexts[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

// An adopted result is returned without locking; otherwise the global state is copied out under
// the lock, so code and own text come from the same store.
ResultState CurrentResultState() {
    if (t_hasOwn) return t_own;
    std::lock_guard<std::mutex> lock(g_resultLock);
    return g_lastResult;
}

void AdoptResultState(const ResultState& state) {
    t_own = state;
    t_hasOwn = true;
}

void ClearOwnResult() { t_hasOwn = false; }

uint32_t GetResultCode() { return CurrentResultState().code; }

// Always looks up the main edition. A table text outranks an own text; when there is neither, the
// buffer keeps whatever this thread last copied into it.
const char16_t* GetResultText() {
    const ResultState state = CurrentResultState();
    if (const char16_t* text = LookupResultText(state.code))
        CopyText(g_resultText, text);
    else if (state.hasOwnText)
        CopyText(g_resultText, state.ownText);
    return g_resultText;
}

const char16_t* SetResultCode(uint32_t code) {
    StoreResultCode(code);
    return GetResultText();
}

// Building a fresh state clears hasOwnText and ownText, so a previous code's own text never
// carries over.
void StoreResultCode(uint32_t code) {
    ResultState state;
    state.code = code;
    Store(state);
}

// A null text stores the code with hasOwnText false, as StoreResultCode does; a long text is cut
// to 99 units by CopyText.
void StoreResultCodeWithText(uint32_t code, const char16_t* text) {
    ResultState state;
    state.code = code;
    state.hasOwnText = text != nullptr;
    if (text) CopyText(state.ownText, text);
    Store(state);
}
