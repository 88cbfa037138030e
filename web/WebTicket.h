// Web pages and the sibling lobby program opened with a login ticket.
//
// A button handler disables its button and calls RequestWebTicket; the query runs on its
// own thread (WebApiClient), and one of the result callbacks below builds the page's
// address from the ticket and opens it in the user's browser, or starts the sibling lobby
// program with the ticket. The callbacks run on the query's thread: the button comes back
// and a failure message shows on the main thread, through one-shot 1 ms timers.
// A failed or refused query still opens the target page, without sign-on.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "web/WebApiClient.h"

// App ids of the ticket queries.
constexpr uint32_t kTicketQzClient = 1001;
constexpr uint32_t kTicketSso = 1006;
constexpr uint32_t kTicketPortal = 1009;

// Starts a query: mode, then SetTargets(endpoint, target, button, second, secondIsUrl),
// then the signed query for the app id. Without a client the callback gets null at once.
void RequestWebTicket(uint32_t appId, WebApiCallback callback, const char* second, uint8_t secondIsUrl,
                      const char* target, const char* button, const char* endpoint, uint32_t mode);
// The sibling lobby program's ticket for the lobby's "Channel/QZDownLoad" button, asked of
// the settings' ticketApiUrl when set, else of the built-in endpoint.
void RequestQzClientTicket();

// Result callbacks; each deletes the client.
// Page through single sign-on: "<page base>un=<name>&state=<target>?rand=N&token=T&sign=S".
void OnSsoTicketIe(WebApiClient* client);
// The same, opened only when the program was windowed as the query started and no game
// runs when it ends.
void OnSsoTicketBrowser(WebApiClient* client);
// Portal page: "<login prefix><token>&redirect_uri=<target>?rand=N".
void OnPortalTicketIe(WebApiClient* client);
void OnPortalTicketBrowser(WebApiClient* client);
// Starts Kestlobby.exe with the decoded ticket as its one argument, or shows the failure.
void OnQzClientTicket(WebApiClient* client);

// Buttons to enable again, by window path; guarded by g_pendingButtonsLock.
extern std::mutex g_pendingButtonsLock;
extern std::vector<std::string> g_pendingButtons;
// Main-thread timer: enables every queued button that still exists, newest first.
void EnablePendingButtons(uintptr_t unused);
// Main thread: "获取票证失败" in a box over that window, when it exists.
void ShowTicketFailure(const char* windowPath);
