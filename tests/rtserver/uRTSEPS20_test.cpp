// The RT server client's exchange against the simulator: request text and end
// points, authentication, every failure class, and the reply-reading helpers.
#include "rtserver/uRTSEPS20.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/error.h"
#include "tools/rtsim/rtsim.h"

namespace qx {
namespace {

using rtsim::Fault;
using rtsim::FaultKind;

constexpr const char* kEnvelopeStart =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body>";
constexpr const char* kEnvelopeEnd = "</soapenv:Body></soapenv:Envelope>";
constexpr const char* kServerInfo = "<createReport><serverInfo/></createReport>";

Fault MakeFault(FaultKind kind) {
  Fault fault;
  fault.kind = kind;
  return fault;
}

Fault Refusal(const std::string& code, const std::string& status = "Refused") {
  Fault fault = MakeFault(FaultKind::Refuse);
  fault.code = code;
  fault.status = status;
  return fault;
}

// A reply body given verbatim.
Fault RawReply(const std::string& body) {
  Fault fault = MakeFault(FaultKind::Garbage);
  fault.text = body;
  return fault;
}

class ServerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.Start();
    client_.Setup(sim_.BaseAddress(), sim_.Port(), "", "");
  }

  // A failure recorded first, so that tests can see whether it is replaced.
  void RecordEarlierFailure() {
    sim_.AddFault(Refusal("-21", "Earlier"));
    ASSERT_FALSE(client_.SendRequest(fpServer, kServerInfo));
    ASSERT_EQ(client_.LastError(), "-21 - Earlier");
  }

  rtsim::Simulator sim_;
  kEPSRTServer client_;
};

TEST(ServerSetupTest, PortZeroTakesTheSchemeDefaultOnce) {
  kEPSRTServer_Setup setup;
  setup.SetBaseAddress("http://10.0.0.5");
  EXPECT_EQ(setup.GetFullAddress(fpServer), "http://10.0.0.5:80/cgi-bin/fpserver.cgi");
  EXPECT_EQ(setup.Port(), 80);

  setup.SetBaseAddress("HTTPS://Server.Example");
  setup.SetPort(0);
  EXPECT_EQ(setup.GetFullAddress(fpMate), "HTTPS://Server.Example:443/cgi-bin/fpmate.cgi");
  EXPECT_EQ(setup.Port(), 443);
  // The stored port stays, whatever the address becomes.
  setup.SetBaseAddress("http://other");
  EXPECT_EQ(setup.GetFullAddress(fpMate), "http://other:443/cgi-bin/fpmate.cgi");
}

TEST(ServerSetupTest, ExplicitPortAndOddAddressesAreUsedVerbatim) {
  kEPSRTServer_Setup setup;
  setup.SetBaseAddress("https://rt");
  setup.SetPort(80);
  EXPECT_EQ(setup.GetFullAddress(fpServer), "https://rt:80/cgi-bin/fpserver.cgi");

  setup.SetBaseAddress("rtserver.local");
  setup.SetPort(0);
  EXPECT_EQ(setup.GetFullAddress(fpMate), "rtserver.local:0/cgi-bin/fpmate.cgi");
  EXPECT_EQ(setup.Port(), 0);

  setup.SetBaseAddress("http://rt/");
  EXPECT_EQ(setup.GetFullAddress(fpMate), "http://rt/:80/cgi-bin/fpmate.cgi");
}

TEST(ServerSetupTest, SetupStoresWithoutValidating) {
  kEPSRTServer client;
  EXPECT_EQ(client.SetupInfo().Port(), 0);
  EXPECT_TRUE(client.Setup("", -5, "user", "secret"));
  EXPECT_EQ(client.SetupInfo().BaseAddress(), "");
  EXPECT_EQ(client.SetupInfo().Port(), -5);
  EXPECT_EQ(client.SetupInfo().User(), "user");
  EXPECT_EQ(client.SetupInfo().Password(), "secret");
}

TEST_F(ServerClientTest, PostsTheExactEnvelopeToTheChosenEndPoint) {
  ASSERT_TRUE(client_.SendRequest(fpServer, kServerInfo));
  client_.SendRequest(fpMate, "");  // refused by the server, but posted
  const auto requests = sim_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/cgi-bin/fpserver.cgi");
  EXPECT_EQ(requests[0].body, std::string(kEnvelopeStart) + kServerInfo + kEnvelopeEnd);
  EXPECT_EQ(requests[1].path, "/cgi-bin/fpmate.cgi");
  EXPECT_EQ(requests[1].body, std::string(kEnvelopeStart) + kEnvelopeEnd);
  EXPECT_EQ(kEPSRTServer::BuildEnvelope(""), requests[1].body);
  EXPECT_EQ(requests[0].contentType.rfind("application/soap+xml", 0), 0u);
}

TEST_F(ServerClientTest, SendsBasicAuthenticationAndReportsARefusedLogin) {
  sim_.Configure([](rtsim::Config& config) {
    config.user = "cashier";
    config.password = "s3cret";
  });
  client_.Setup(sim_.BaseAddress(), sim_.Port(), "cashier", "s3cret");
  ASSERT_TRUE(client_.SendRequest(fpServer, kServerInfo));
  // base64("cashier:s3cret")
  EXPECT_EQ(sim_.Requests().back().authorization, "Basic Y2FzaGllcjpzM2NyZXQ=");

  client_.Setup(sim_.BaseAddress(), sim_.Port(), "cashier", "wrong");
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "Http error: 401: Unauthorized");
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);
  EXPECT_EQ(client_.XmlResponse().DocumentElement().Xml(), "<NoData/>");
}

TEST_F(ServerClientTest, SuccessGivesTheAddInfoElement) {
  ASSERT_TRUE(client_.SendRequest(fpServer, kServerInfo));
  XmlElement node = client_.XmlResponseNode();
  ASSERT_FALSE(node.IsNull());
  EXPECT_EQ(node.LocalName(), "addInfo");
  EXPECT_EQ(kEPSRTServer_Api::GetChildText(node, "rtSerialNumber"), "99SIM000001");
  EXPECT_EQ(client_.XmlResponse().DocumentElement().LocalName(), "Envelope");
  EXPECT_NE(client_.ResponseString().find("rtSerialNumber"), std::string::npos);
}

TEST_F(ServerClientTest, NoReplyAtAllIsABlockingHttpError) {
  for (FaultKind kind : {FaultKind::Drop, FaultKind::HttpStatus}) {
    sim_.AddFault(MakeFault(kind));
  }
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError().rfind("Http error: 0: ", 0), 0u) << client_.LastError();
  EXPECT_GT(client_.LastError().size(), std::string("Http error: 0: ").size());
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);
  EXPECT_EQ(client_.XmlResponse().DocumentElement().Xml(), "<NoData/>");

  // The second fault: an HTTP error status with its reason phrase.
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "Http error: 503: Service Unavailable");
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);

  // Nobody listening any more.
  const int port = sim_.Port();
  sim_.Stop();
  client_.Setup("http://127.0.0.1", port, "", "");
  EXPECT_FALSE(client_.SendRequest(fpMate, ""));
  EXPECT_EQ(client_.LastError().rfind("Http error: 0: ", 0), 0u) << client_.LastError();
  EXPECT_EQ(client_.XmlResponse().DocumentElement().Xml(), "<NoData/>");
}

TEST_F(ServerClientTest, AReplyThatIsNotXmlRaisesAndKeepsTheLastError) {
  RecordEarlierFailure();
  sim_.AddFault(MakeFault(FaultKind::Garbage));
  EXPECT_THROW(client_.SendRequest(fpServer, kServerInfo), Error);
  EXPECT_EQ(client_.LastError(), "-21 - Earlier");
  EXPECT_EQ(client_.LastErrorType(), et_NonBlocking);
  EXPECT_TRUE(client_.XmlResponse().DocumentElement().IsNull());
}

TEST_F(ServerClientTest, RepliesWithoutBodyOrResponseAreBlocking) {
  Fault noBody = MakeFault(FaultKind::OmitElement);
  noBody.element = "Body";
  sim_.AddFault(noBody);
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "Body node not found in response document.");
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);
  EXPECT_EQ(client_.XmlResponse().DocumentElement().LocalName(), "Envelope");

  RecordEarlierFailure();
  Fault noResponse = MakeFault(FaultKind::OmitElement);
  noResponse.element = "response";
  sim_.AddFault(noResponse);
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "Response node not found in response document.");
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);

  RecordEarlierFailure();
  sim_.AddFault(MakeFault(FaultKind::SoapFault));
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "Response node not found in response document.");
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);
  EXPECT_NE(client_.XmlResponse().DocumentElement().Xml().find("faultstring"), std::string::npos);
}

TEST_F(ServerClientTest, RefusalCodesAreClassed) {
  const std::pair<const char*, tkEPSRT_ErrorType> cases[] = {
      {"-20", et_Blocking},    {"-21", et_NonBlocking}, {"-19", et_NonBlocking},
      {"-9", et_NonBlocking},  {"-8", et_Blocking},     {"-5", et_Blocking},
      {"-1", et_Blocking},     {"0", et_NonBlocking},   {"5", et_NonBlocking},
      {"busy", et_NonBlocking}};
  for (const auto& [code, type] : cases) {
    // Start each case from the opposite class so that a stale value shows.
    sim_.AddFault(Refusal(type == et_Blocking ? "-9" : "-20"));
    client_.SendRequest(fpServer, kServerInfo);
    sim_.AddFault(Refusal(code, "Status text"));
    EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo)) << code;
    EXPECT_EQ(client_.LastError(), std::string(code) + " - Status text");
    EXPECT_EQ(client_.LastErrorType(), type) << code;
  }
}

TEST_F(ServerClientTest, OnlyTheExactTextTrueIsSuccess) {
  const std::string capitals = std::string(kEnvelopeStart) +
                               "<response success=\"TRUE\" code=\"-4\" status=\"Odd\">"
                               "<addInfo/></response>" +
                               kEnvelopeEnd;
  sim_.AddFault(RawReply(capitals));
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "-4 - Odd");
  EXPECT_EQ(client_.LastErrorType(), et_Blocking);

  const std::string absent =
      std::string(kEnvelopeStart) + "<response><addInfo/></response>" + kEnvelopeEnd;
  sim_.AddFault(RawReply(absent));
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), " - ");
  EXPECT_EQ(client_.LastErrorType(), et_NonBlocking);
}

TEST_F(ServerClientTest, SuccessWithoutAddInfoGivesAnEmptyNode) {
  sim_.AddFault(
      RawReply(std::string(kEnvelopeStart) + "<response success=\"true\"/>" + kEnvelopeEnd));
  EXPECT_TRUE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_TRUE(client_.XmlResponseNode().IsNull());
  EXPECT_THROW(kEPSRTServer_Api::RequireChild(client_.XmlResponseNode(), "responseData"), Error);
}

TEST_F(ServerClientTest, ASuccessKeepsTheEarlierErrorAndAFailureKeepsTheNode) {
  RecordEarlierFailure();
  ASSERT_TRUE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(client_.LastError(), "-21 - Earlier");
  EXPECT_EQ(client_.LastErrorType(), et_NonBlocking);

  // The addInfo element of the last success stays readable after failures,
  // also after one that replaced the reply document.
  sim_.AddFault(MakeFault(FaultKind::Drop));
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  sim_.AddFault(Refusal("-3"));
  EXPECT_FALSE(client_.SendRequest(fpServer, kServerInfo));
  EXPECT_EQ(kEPSRTServer_Api::GetChildText(client_.XmlResponseNode(), "rtSerialNumber"),
            "99SIM000001");
}

TEST_F(ServerClientTest, ExchangesOfTwoThreadsDoNotMix) {
  // Each thread holds the lock from its post until it has read the reply;
  // a mixed-up reply would show another request's element.
  auto run = [this](const char* body, const char* element, int* mismatches) {
    for (int i = 0; i < 15; ++i) {
      std::lock_guard lock(client_.Lock());
      if (!client_.SendRequest(fpMate, body) ||
          kEPSRTServer_Api::RequireChild(client_.XmlResponseNode(), element).IsNull()) {
        ++*mismatches;
      }
    }
  };
  int mismatchesA = 0, mismatchesB = 0;
  std::thread a(run, "<printerCommand><directIO command=\"4201\" data=\"\"/></printerCommand>",
                "responseData", &mismatchesA);
  std::thread b(run, "<printerFiscalReport><printZReport/></printerFiscalReport>", "zRepNumber",
                &mismatchesB);
  a.join();
  b.join();
  EXPECT_EQ(mismatchesA, 0);
  EXPECT_EQ(mismatchesB, 0);
  EXPECT_EQ(sim_.ServerZRepNumber(), 15);
}

TEST(ServerDigestTest, Sha256IsLowercaseHex) {
  kEPSRTServer client;
  EXPECT_EQ(client.GetSha256(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(client.GetSha256("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ReplyHelpersTest, ChildTextAndTextAttributes) {
  XmlDocument document;
  document.LoadXml(
      "<addInfo><rtType>S</rtType><empty/>"
      "<entry>tillId=\"T01\" Id=\"X\" open=\"1</entry></addInfo>");
  XmlElement root = document.DocumentElement();
  EXPECT_EQ(kEPSRTServer_Api::GetChildText(root, "rtType"), "S");
  EXPECT_EQ(kEPSRTServer_Api::GetChildText(root, "empty"), "");
  EXPECT_EQ(kEPSRTServer_Api::GetChildText(root, "missing"), "");
  EXPECT_EQ(kEPSRTServer_Api::GetChildText(XmlElement(), "rtType"), "");

  XmlElement entry = kEPSRTServer_Api::RequireChild(root, "entry");
  EXPECT_EQ(kEPSRTServer_Api::ExtractTextAttribute(entry, "tillId"), "T01");
  // A plain substring search: "Id" is first found inside "tillId".
  EXPECT_EQ(kEPSRTServer_Api::ExtractTextAttribute(entry, "Id"), "T01");
  EXPECT_EQ(kEPSRTServer_Api::ExtractTextAttribute(entry, "open"), "");    // no closing quote
  EXPECT_EQ(kEPSRTServer_Api::ExtractTextAttribute(entry, "status"), "");  // absent
  EXPECT_EQ(kEPSRTServer_Api::ExtractTextAttribute(entry, "tillid"), "");  // case matters
  EXPECT_THROW(kEPSRTServer_Api::RequireChild(root, "responseData"), Error);
}

TEST(ReplyHelpersTest, TextToDateReadsYearMonthDay) {
  EXPECT_EQ(kEPSRTServer_Api::TextToDate("20261231"), EncodeDate(2026, 12, 31));
  EXPECT_EQ(kEPSRTServer_Api::TextToDate("2024022912"), EncodeDate(2024, 2, 29));
  EXPECT_THROW(kEPSRTServer_Api::TextToDate("20260231"), Error);
  EXPECT_THROW(kEPSRTServer_Api::TextToDate("2026AB01"), Error);
  EXPECT_THROW(kEPSRTServer_Api::TextToDate("202612"), Error);
  EXPECT_THROW(kEPSRTServer_Api::TextToDate(""), Error);
}

TEST(ReplyHelpersTest, CopyTextCountsFromOne) {
  EXPECT_EQ(kEPSRTServer_Api::CopyText("0122000000", 3, 4), "2200");
  EXPECT_EQ(kEPSRTServer_Api::CopyText("abc", 2, 10), "bc");
  EXPECT_EQ(kEPSRTServer_Api::CopyText("abc", 4, 1), "");
  EXPECT_EQ(kEPSRTServer_Api::CopyText("", 16, 9), "");
}

}  // namespace
}  // namespace qx
