/*
 * Fakes an internet gateway device for UPnP port mapping: it serves a root description naming a
 * WANIPConnection service at /ctl/IPConn, and that control path answers AddPortMapping and
 * DeletePortMapping SOAP calls. The constructor registers both paths. The handler and the
 * UpnpGateway object share one State, in which every add and delete that passes the action check
 * is logged whatever the answer, while held mappings change only in Add mode. SetAnswer switches
 * that mode at any time, and the getters return copies taken under the lock.
 */
#include "stubs/web-server/UpnpGateway.h"

#include <algorithm>
#include <mutex>

namespace webstub {

namespace {

// The actions are recognised by this type followed by #AddPortMapping or #DeletePortMapping
// anywhere in the SOAPAction header.
constexpr char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

const char kDescription[] = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Stand-in gateway</friendlyName>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
)";

std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           body + "</s:Body></s:Envelope>\r\n";
}

Reply Xml(int status, std::string body) {
    Reply r = Answer(status, std::move(body));
    r.contentType = "text/xml; charset=\"utf-8\"";
    return r;
}

// A UPnP error goes out as HTTP 500 carrying a SOAP fault whose detail holds the numeric code and
// its description.
Reply Fault(int code, const std::string& description) {
    return Xml(500, Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                             "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                             std::to_string(code) + "</errorCode><errorDescription>" + description +
                             "</errorDescription></UPnPError></detail></s:Fault>"));
}

}  // namespace

// Held behind a shared pointer that the handler captures, so the handler keeps working on it even
// after the UpnpGateway object is gone; the lock guards every field.
struct UpnpGateway::State {
    std::mutex lock;
    GatewayAnswer answer = GatewayAnswer::Add;
    // requests and removals log each add and delete call in arrival order; mappings holds only
    // adds accepted in Add mode, duplicates included.
    std::vector<GatewayMapping> requests, mappings, removals;
};

// Text between the first <name> and the next </name>, empty when either tag is missing; a prefixed
// tag or one with attributes does not match. <NewProtocol>TCP</NewProtocol> gives TCP.
std::string SoapArgument(const std::string& body, const std::string& name) {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const size_t start = body.find(open);
    if (start == std::string::npos) return "";
    const size_t from = start + open.size();
    const size_t end = body.find(close, from);
    return end == std::string::npos ? "" : body.substr(from, end - from);
}

UpnpGateway::UpnpGateway(WebServer& server) : state_(std::make_shared<State>()) {
    descriptionUrl_ = server.BaseUrl() + "rootDesc.xml";
    server.Script("/rootDesc.xml", Xml(200, kDescription));
    server.Handle("/ctl/IPConn", [state = state_](const Request& request) {
        const std::string action = request.Header("SOAPAction");
        const bool add = action.find(std::string(kServiceType) + "#AddPortMapping") != std::string::npos;
        const bool remove = action.find(std::string(kServiceType) + "#DeletePortMapping") != std::string::npos;
        // A method other than POST, or any other action, gets fault 401 before anything is logged.
        if (request.method != "POST" || (!add && !remove))
            return Fault(401, "Invalid Action");
        const std::string& b = request.body;
        if (remove) {
            // The mapping of that external port and protocol goes; one that does not exist
            // is refused as a router refuses it.
            GatewayMapping m;
            m.remoteHost = SoapArgument(b, "NewRemoteHost");
            m.externalPort = SoapArgument(b, "NewExternalPort");
            m.protocol = SoapArgument(b, "NewProtocol");
            std::lock_guard<std::mutex> hold(state->lock);
            // Logged before the answer mode is checked, so silent and refused removals are
            // recorded too.
            state->removals.push_back(m);
            if (state->answer == GatewayAnswer::Silence) return Hang();
            if (state->answer == GatewayAnswer::Refuse) return Fault(606, "Action not authorized");
            // Matched on external port and protocol only, so the remote host is ignored; of
            // duplicate entries, the first one goes.
            const auto held = std::find_if(state->mappings.begin(), state->mappings.end(), [&](const GatewayMapping& h) {
                return h.externalPort == m.externalPort && h.protocol == m.protocol;
            });
            if (held == state->mappings.end()) return Fault(714, "NoSuchEntryInArray");
            state->mappings.erase(held);
            return Xml(200, Envelope(std::string("<u:DeletePortMappingResponse xmlns:u=\"") + kServiceType + "\"/>"));
        }
        GatewayMapping m{SoapArgument(b, "NewRemoteHost"),     SoapArgument(b, "NewExternalPort"),
                         SoapArgument(b, "NewProtocol"),       SoapArgument(b, "NewInternalPort"),
                         SoapArgument(b, "NewInternalClient"), SoapArgument(b, "NewEnabled"),
                         SoapArgument(b, "NewPortMappingDescription"), SoapArgument(b, "NewLeaseDuration")};
        std::lock_guard<std::mutex> hold(state->lock);
        // Logged before the mode is applied; only the Add case below stores the mapping.
        state->requests.push_back(m);
        switch (state->answer) {
        case GatewayAnswer::Silence:
            return Hang();
        case GatewayAnswer::Refuse:
            return Fault(718, "ConflictInMappingEntry");
        case GatewayAnswer::Add:
            break;
        }
        state->mappings.push_back(m);
        return Xml(200, Envelope(std::string("<u:AddPortMappingResponse xmlns:u=\"") + kServiceType + "\"/>"));
    });
}

void UpnpGateway::SetAnswer(GatewayAnswer answer) {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->answer = answer;
}

std::vector<GatewayMapping> UpnpGateway::Requests() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->requests;
}

std::vector<GatewayMapping> UpnpGateway::Mappings() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->mappings;
}

std::vector<GatewayMapping> UpnpGateway::Removals() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->removals;
}

}  // namespace webstub
