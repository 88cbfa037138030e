// A stand-in home router for UPnP port mapping, served by the stand-in HTTP server: the
// gateway's description and the control address of its WANIPConnection service, which
// records each AddPortMapping and DeletePortMapping it receives (its own reading of the
// SOAP body) and answers as scripted: done, refused (a UPnP error), or silence (no answer
// at all).
// Clients reach it by its description address; it is never discovered.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "stubs/web-server/WebServer.h"

namespace webstub {

struct GatewayMapping {
    std::string remoteHost, externalPort, protocol, internalPort, internalClient, enabled, description,
        leaseDuration;
};

enum class GatewayAnswer { Add, Refuse, Silence };

class UpnpGateway {
public:
    // Scripts the gateway's paths on a started server.
    explicit UpnpGateway(WebServer& server);
    std::string DescriptionUrl() const { return descriptionUrl_; }
    // How the following requests are answered (Add at first: added, or removed).
    void SetAnswer(GatewayAnswer answer);
    // Every AddPortMapping received, in order, refused and unanswered ones too.
    std::vector<GatewayMapping> Requests() const;
    // The mappings that were added and not removed since.
    std::vector<GatewayMapping> Mappings() const;
    // Every DeletePortMapping received, in order (remote host, external port and protocol).
    std::vector<GatewayMapping> Removals() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::string descriptionUrl_;
};

// The value of the first <name> element of a SOAP body, or "".
std::string SoapArgument(const std::string& body, const std::string& name);

}  // namespace webstub
