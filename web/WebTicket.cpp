/*
 * Asks a web service for a login ticket and acts on it: opens a signed-on page in the browser, or
 * starts the sibling lobby program. RequestWebTicket hands ownership of a WebApiClient to a
 * callback, which turns the reply into an address or a launch. State that main-thread work needs
 * goes into mutex-guarded lists: buttons to enable again and windows to show a failure over.
 * Timers drain these lists on the main thread.
 */
#include "web/WebTicket.h"

#include <CEGUI/CEGUI.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "base/Config.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "web/CompanionPrograms.h"
#include "web/DlDlg.h"

// The query threads append to this list, and EnablePendingButtons drains it on the main thread.
std::mutex g_pendingButtonsLock;
std::vector<std::string> g_pendingButtons;

namespace {

std::mutex g_failureLock;
// Window paths that need a failure box, filled by the query threads and emptied by
// ShowPendingTicketFailures.
std::vector<std::string> g_pendingFailures;

void ShowPendingTicketFailures(uintptr_t) {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> guard(g_failureLock);
        // Swapping under the lock means the boxes are shown without holding it. Each queued
        // failure adds its own timer; the first timer to fire shows every pending path, and later
        // timers find the list empty.
        paths.swap(g_pendingFailures);
    }
    for (const std::string& path : paths) ShowTicketFailure(path.c_str());
}

void QueueTicketFailure(const char* path) {
    {
        std::lock_guard<std::mutex> guard(g_failureLock);
        g_pendingFailures.push_back(path);
    }
    AddTimer(ShowPendingTicketFailures, 0, 1, 1, 0);
}

// Common first step of every callback.
void QueueButton(const WebApiClient& client) {
    // A client without a button name has nothing to re-enable, so no timer is added.
    if (client.buttonName.empty()) return;
    {
        std::lock_guard<std::mutex> guard(g_pendingButtonsLock);
        g_pendingButtons.push_back(client.buttonName);
    }
    AddTimer(EnablePendingButtons, 0, 1, 1, 0);
}

std::string SsoAddress(WebApiClient& client) {
    // The result starts non-zero, so the query counts as failed unless ParseReply stores 0.
    int32_t result = 1;
    std::string token;
    client.ParseReply(result, token);
    if (result != 0) return client.GetRandUrl();
    std::string name, signature, encodedName;
    // The signature is computed over the query built from the "ua" entry. The address carries the
    // one built from "ue" with the "un=" prefix.
    client.BuildQuery(name, {{"", "ua"}});
    WebApiClient::SignText(name, signature, client.ssoSignKey);
    client.BuildQuery(encodedName, {{"un=", "ue"}});
    return client.secondReply + encodedName + "&state=" + client.GetRandUrl() + "&token=" + token +
           "&sign=" + signature;
}

std::string PortalAddress(WebApiClient& client) {
    int32_t result = 1;
    std::string token;
    client.ParseReply(result, token);
    if (result != 0) return client.GetRandUrl();
    return client.secondReply + token + "&redirect_uri=" + client.GetRandUrl();
}

// The program was windowed when the query started, and no game runs.
bool MayOpenOverGame(const WebApiClient& client) {
    return client.fullscreen == 0 && g_liveMain.loopMode == kLoopGui;
}

}  // namespace

void RequestWebTicket(uint32_t appId, WebApiCallback callback, const char* second, uint8_t secondIsUrl,
                      const char* target, const char* button, const char* endpoint, uint32_t mode) {
    // With nothrow, a failed allocation reaches the callback as null instead of throwing.
    std::unique_ptr<WebApiClient> client(new (std::nothrow) WebApiClient);
    if (!client) {
        if (callback) callback(nullptr);
        return;
    }
    client->SetMode(mode);
    client->SetTargets(endpoint, target, button, second, secondIsUrl);
    std::string url;
    client->BuildSignedQuery(appId, url);
    // If Start fails, the callback still receives the client so it can take its fallback path and
    // delete the client. Without a callback, the unique_ptr deletes it.
    if (client->Start(url, callback)) {
        client.release();  // the callback owns it now
    } else if (callback) {
        callback(client.release());
    }
}

void RequestQzClientTicket() {
    // strnlen keeps the read inside the field. An empty setting passes null, which selects the
    // built-in endpoint.
    const std::string endpoint(g_config.ticketApiUrl, strnlen(g_config.ticketApiUrl, sizeof g_config.ticketApiUrl));
    RequestWebTicket(kTicketQzClient, OnQzClientTicket, nullptr, 0, nullptr, "Channel/QZDownLoad",
                     endpoint.empty() ? nullptr : endpoint.c_str(), 0);
}

void OnSsoTicketIe(WebApiClient* client) {
    if (!client) return;
    // Taking ownership right after the null check deletes the client on every return path.
    std::unique_ptr<WebApiClient> owned(client);
    // The Ie variant opens the page regardless of fullscreen or game state.
    QueueButton(*client);
    OpenInBrowser(SsoAddress(*client), client->browserProgram);
}

void OnSsoTicketBrowser(WebApiClient* client) {
    if (!client) return;
    std::unique_ptr<WebApiClient> owned(client);
    // Decided before the button comes back, so the answer belongs to this click.
    const bool mayOpen = MayOpenOverGame(*client);
    QueueButton(*client);
    const std::string address = SsoAddress(*client);
    if (mayOpen) OpenInBrowser(address, client->browserProgram);
}

void OnPortalTicketIe(WebApiClient* client) {
    if (!client) return;
    std::unique_ptr<WebApiClient> owned(client);
    QueueButton(*client);
    OpenInBrowser(PortalAddress(*client), client->browserProgram);
}

void OnPortalTicketBrowser(WebApiClient* client) {
    if (!client) return;
    std::unique_ptr<WebApiClient> owned(client);
    // Decided before the button comes back, so the answer belongs to this click.
    const bool mayOpen = MayOpenOverGame(*client);
    QueueButton(*client);
    const std::string address = PortalAddress(*client);
    if (mayOpen) OpenInBrowser(address, client->browserProgram);
}

void OnQzClientTicket(WebApiClient* client) {
    if (!client) return;
    std::unique_ptr<WebApiClient> owned(client);
    int32_t result = 1;
    std::string rest;
    // Only a reply whose result field parses to 0 counts as success; the remainder lands in rest,
    // still URL-encoded.
    client->ParseFields(',', {{"result=%d", &result, nullptr}, {nullptr, nullptr, &rest}});
    char path[1024] = {};
    // On success, path holds the program's full path. Its parent folder is passed to LaunchProcess
    // along with it.
    const bool present = QzClientFileExists("/Kestlobby.exe", path, sizeof path);
    if (!present || result != 0) {
        // The failure box is queued before the button comes back, so a user who can click
        // again has already been told why the last click did nothing.
        QueueTicketFailure("Channel");
        QueueButton(*client);
        return;
    }
    QueueButton(*client);
    std::string decoded;
    WebApiClient::UrlDecode(decoded, rest);
    // The buffer is zero-filled and one byte longer than kWebApiReplyBytes, which leaves room for
    // a reply-sized ticket plus its terminator.
    char ticket[kWebApiReplyBytes + 1] = {};
    Utf8ToAnsi(decoded.c_str(), ticket, sizeof ticket);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    LaunchProcess(path, {ticket}, folder);
}

void EnablePendingButtons(uintptr_t) {
    std::lock_guard<std::mutex> guard(g_pendingButtonsLock);
    // The lock is held while the windows are enabled, so a query thread that queues a button waits
    // until this finishes. Paths whose window no longer exists are skipped but still cleared.
    for (auto it = g_pendingButtons.rbegin(); it != g_pendingButtons.rend(); ++it)
        if (CEGUI::Window* window = FindWindow(it->c_str())) window->setEnabled(true);
    g_pendingButtons.clear();
}

void ShowTicketFailure(const char* windowPath) {
    // A null path, or a window that no longer exists, shows nothing.
    CEGUI::Window* owner = windowPath ? FindWindow(windowPath) : nullptr;
    if (!owner) return;
    ShowMsgBox(owner, u"提示", u"获取票证失败", nullptr, 0, kMsgBoxOk);
}
