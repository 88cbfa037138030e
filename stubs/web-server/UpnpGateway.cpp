#include "stubs/web-server/UpnpGateway.h"

#include <mutex>

namespace webstub {

namespace {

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

}  // namespace

struct UpnpGateway::State {
    std::mutex lock;
    GatewayAnswer answer = GatewayAnswer::Add;
    std::vector<GatewayMapping> requests, mappings;
};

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
        if (request.method != "POST" || action.find(std::string(kServiceType) + "#AddPortMapping") == std::string::npos)
            return Xml(500, Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                     "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>401"
                                     "</errorCode><errorDescription>Invalid Action</errorDescription></UPnPError>"
                                     "</detail></s:Fault>"));
        const std::string& b = request.body;
        GatewayMapping m{SoapArgument(b, "NewRemoteHost"),     SoapArgument(b, "NewExternalPort"),
                         SoapArgument(b, "NewProtocol"),       SoapArgument(b, "NewInternalPort"),
                         SoapArgument(b, "NewInternalClient"), SoapArgument(b, "NewEnabled"),
                         SoapArgument(b, "NewPortMappingDescription"), SoapArgument(b, "NewLeaseDuration")};
        std::lock_guard<std::mutex> hold(state->lock);
        state->requests.push_back(m);
        switch (state->answer) {
        case GatewayAnswer::Silence:
            return Hang();
        case GatewayAnswer::Refuse:
            return Xml(500, Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                                     "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>718"
                                     "</errorCode><errorDescription>ConflictInMappingEntry</errorDescription>"
                                     "</UPnPError></detail></s:Fault>"));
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

}  // namespace webstub
