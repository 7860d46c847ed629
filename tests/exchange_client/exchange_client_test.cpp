// The exchange client against the fake exchange over TLS (test CA): info queries as sent
// and decoded, signed actions checked by signer recovery, and the error texts callers log.

#include "platform/exchange_client/exchange_client.hpp"

#include "platform/crypto/address.hpp"
#include "platform/exchange/approve_agent.hpp"
#include "platform/exchange/exchange_request.hpp"
#include "tests/support/exchange_messages.hpp"
#include "tests/support/fake_exchange.hpp"
#include "tests/support/io_thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platform::exchange_client {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using test_support::HttpReply;
namespace messages = test_support::messages;

// Key behind the fixture's signer. Tests register the address derived from it with the fake, so
// that address is not spelled out anywhere.
constexpr const char* kAgentKey = "0x0123456789012345678901234567890123456789012345678901234567890123";
constexpr const char* kUser = "0x1111111111111111111111111111111111111111";

exchange::Signer make_signer(const char* key_hex) {
    auto key = crypto::PrivateKey::parse_hex(key_hex);
    EXPECT_TRUE(key.ok());
    return exchange::Signer(std::move(key).value());
}

// Builds an action holding a single order in which just the client order id and the reduce-only
// flag vary. Id 5, for example, becomes 0x05 followed by fifteen zero bytes, the text the
// round-trip test expects on the wire.
exchange::OrderAction one_order(std::uint64_t order_id, bool reduce_only = false) {
    exchange::Order order;
    order.asset = 3;
    order.is_buy = true;
    order.limit_price = "101";
    order.size = "0.0147";
    order.reduce_only = reduce_only;
    order.tif = exchange::TimeInForce::Ioc;
    order.cloid = exchange::ClientOrderId::from_order_id(order_id);
    return {{order}};
}

// Gives each test its own I/O thread, fake exchange and client. The client's calls are
// asynchronous, and io.run waits for their result, so once it returns a test can inspect what the
// fake received.
class ExchangeClientTest : public ::testing::Test {
protected:
    ExchangeClientTest() {
        // Mainnet here selects the network that signatures are made for, while the endpoints lead
        // to the fake. The fake's trust setting is passed along so that its test certificate is
        // accepted.
        auto made = ExchangeClient::create(io.executor(), Network::Mainnet,
                                           Endpoints{fake.http_base(), fake.ws_url(), fake.trust()});
        EXPECT_TRUE(made.ok()) << made.message();
        client = std::move(made).value();
    }

    // Parses the newest request, for checks on one key instead of the whole text. At least one
    // request must have arrived, because back() on an empty list is undefined.
    json last_body() { return json::parse(fake.server().requests().back().body); }

    // Declaration order matters: io and fake must exist before the constructor body builds the
    // client from them, and in the reverse order of destruction the fixture's client reference is
    // dropped before either.
    test_support::IoThread io;
    test_support::FakeExchange fake;
    std::shared_ptr<ExchangeClient> client;
    exchange::Signer signer = make_signer(kAgentKey);
};

TEST_F(ExchangeClientTest, MetaWithAndWithoutDex) {
    // The fake looks replies up by query type, so this one entry also answers the dex query below.
    fake.set_info("meta", {{"universe", {{{"name", "BTC"}, {"szDecimals", 5}, {"maxLeverage", 40}}}}});
    auto main = io.run(client->meta());
    ASSERT_TRUE(main.ok()) << main.message();
    EXPECT_EQ(main->universe.at(0).name, "BTC");
    // Comparing the exact body shows that the dex key is left out when no dex is given, not sent
    // empty.
    EXPECT_EQ(fake.server().requests().back().body, R"({"type":"meta"})");

    auto dex = io.run(client->perp_markets("xyz", 1));
    ASSERT_TRUE(dex.ok()) << dex.message();
    EXPECT_EQ(fake.server().requests().back().body, R"({"type":"meta","dex":"xyz"})");
    // BTC is at position 0 of the universe, yet its index is 110,000: with dex index 1 passed in,
    // markets are numbered in a range of their own instead of by bare position.
    EXPECT_EQ(dex->at(0).asset_index, 110'000u);
    EXPECT_EQ(fake.server().requests().back().target, "/info");
}

TEST_F(ExchangeClientTest, AccountQueriesSendTheUserAndDecode) {
    messages::AccountState state;
    // The position carries a size but no entry price. It must decode to an empty optional, since a
    // zero would look like a real price.
    state.positions = {{"BTC", "0.25", std::nullopt, std::nullopt}};
    fake.set_info("clearinghouseState", messages::clearinghouse_state(state));
    auto decoded = io.run(client->clearinghouse_state(kUser));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    EXPECT_EQ(decoded->asset_positions.at(0).position.szi.to_double(), 0.25);
    EXPECT_EQ(decoded->asset_positions.at(0).position.entry_px, std::nullopt);
    EXPECT_EQ(fake.server().requests().back().body, std::string(R"({"type":"clearinghouseState","user":")") + kUser + "\"}");

    // The optional second argument adds a dex key to the same query, and the canned reply set
    // above still answers it.
    ASSERT_TRUE(io.run(client->clearinghouse_state(kUser, "xyz")).ok());
    EXPECT_EQ(last_body()["dex"], "xyz");

    fake.set_info("spotClearinghouseState", json::parse(R"({"balances":[{"coin":"USDC","token":0,"hold":"0","total":"250"}]})"));
    auto spot = io.run(client->spot_clearinghouse_state(kUser));
    ASSERT_TRUE(spot.ok()) << spot.message();
    // Amounts travel as decimal text. 250 and 0.25 are exact in binary, so comparing doubles with
    // == is sound here.
    EXPECT_EQ(spot->balances.at(0).total.to_double(), 250.0);
}

// Unlike the account queries, which put their arguments beside the type, this one nests them in a
// req object. The times 1000 and 2000 go out as plain numbers.
TEST_F(ExchangeClientTest, CandleSnapshotRequestShape) {
    fake.set_info("candleSnapshot", json::array({messages::candle({})}));
    auto candles = io.run(client->candle_snapshot("BTC", "5m", 1000, 2000));
    ASSERT_TRUE(candles.ok()) << candles.message();
    EXPECT_EQ(candles->size(), 1u);
    EXPECT_EQ(fake.server().requests().back().body,
              R"({"type":"candleSnapshot","req":{"coin":"BTC","interval":"5m","startTime":1000,"endTime":2000}})");
}

// Walks through three places where an info call can fail: the HTTP status, the conversion of valid
// JSON into the expected type, and the parsing itself. Each has its own wording, so a log line
// tells which one it was.
TEST_F(ExchangeClientTest, InfoErrorTexts) {
    fake.fail_next(HttpReply{500, "upstream down", "text/plain"});
    auto failed = io.run(client->meta());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), "HTTP 500 body=upstream down");

    // nlohmann reads this as an object with the key "not", so the reply is valid JSON but not the
    // array that candles need.
    fake.set_info("candleSnapshot", json{{"not", "a list"}});
    auto undecodable = io.run(client->candle_snapshot("BTC", "1m", 0, 1));
    ASSERT_FALSE(undecodable.ok());
    EXPECT_THAT(undecodable.message(), HasSubstr("failed to decode candleSnapshot"));

    // Sets the reply as raw text, because a json value could not express an unparsable body.
    fake.set_info_reply("perpDexs", HttpReply{200, "not json"});
    auto not_json = io.run(client->perp_dexs());
    ASSERT_FALSE(not_json.ok());
    EXPECT_THAT(not_json.message(), HasSubstr("invalid JSON from /info"));
}

TEST_F(ExchangeClientTest, TransportFailureIsAnError) {
    fake.server().set_refuse_connections(true);
    auto failed = io.run(client->meta());
    ASSERT_FALSE(failed.ok());
    // A refused connection comes back as an error value naming the host. The match ends at the
    // colon, so it does not depend on the fake's port.
    EXPECT_THAT(failed.message(), HasSubstr("localhost:"));
}

TEST_F(ExchangeClientTest, OrderRoundTripIsVerifiedBySignerRecovery) {
    // The fake accepts an order if the address recovered from its signature is a known agent, so
    // the signer has to be registered before the first action.
    fake.set_agent(crypto::lower_hex_text(signer.address()));
    auto statuses = io.run(client->place_orders(signer, one_order(5), 1'700'000'000'123));
    ASSERT_TRUE(statuses.ok()) << statuses.message();
    ASSERT_EQ(statuses->size(), 1u);
    EXPECT_EQ(statuses->at(0).kind, OrderStatus::Kind::Filled);
    EXPECT_EQ(statuses->at(0).avg_px, "101");

    const auto actions = fake.actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].signer, crypto::lower_hex_text(signer.address()));
    EXPECT_EQ(actions[0].nonce, 1'700'000'000'123u);
    // The keys appear in sending order, not alphabetically, so this comparison pins their order as
    // well as their values. Price and size remain the exact texts given in the order.
    EXPECT_EQ(actions[0].action.dump(),
              R"({"type":"order","orders":[{"a":3,"b":true,"p":"101","s":"0.0147","r":false,"t":{"limit":{"tif":"Ioc"}},)"
              R"("c":"0x05000000000000000000000000000000"}],"grouping":"na"})");
    EXPECT_EQ(fake.server().requests().back().target, "/exchange");
}

TEST_F(ExchangeClientTest, CancelRoundTripIsVerifiedBySignerRecovery) {
    fake.set_agent(crypto::lower_hex_text(signer.address()));
    exchange::CancelByCloidAction cancel{{{3, exchange::ClientOrderId::from_order_id(9)}}};
    auto cancelled = io.run(client->cancel_by_cloid(signer, cancel, 42));
    ASSERT_TRUE(cancelled.ok()) << cancelled.message();
    // Cancels spell out asset and cloid, where orders use a and c. Id 9 gives an id text that
    // starts with 0x09.
    EXPECT_EQ(fake.actions().at(0).action.dump(),
              R"({"type":"cancelByCloid","cancels":[{"asset":3,"cloid":"0x09000000000000000000000000000000"}]})");
}

// Separates two levels of rejection. One order refused inside an accepted reply leaves the call ok
// and appears as an Error status, so callers must look at the statuses too; an HTTP refusal fails
// the whole call.
TEST_F(ExchangeClientTest, ExchangeRejectionsReachTheCaller) {
    fake.set_agent(crypto::lower_hex_text(signer.address()));
    fake.script_order_statuses(json::array({{{"error", "Reduce only order would increase position. asset=3"}}}));
    auto rejected = io.run(client->place_orders(signer, one_order(6, true), 7));
    ASSERT_TRUE(rejected.ok()) << rejected.message();
    EXPECT_EQ(rejected->at(0).kind, OrderStatus::Kind::Error);
    EXPECT_EQ(rejected->at(0).error, "Reduce only order would increase position. asset=3");

    // 2000 characters exceed kMaxQuotedBody, so the message keeps the first kMaxQuotedBody of them
    // and ends in three dots. With no Retry-After header, retry_after stays empty.
    fake.fail_next(HttpReply{429, std::string(2000, 'r'), "text/plain"});
    auto limited = io.run(client->place_orders(signer, one_order(7), 8));
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.message(), "HTTP 429 body=" + std::string(kMaxQuotedBody, 'r') + "...");
    EXPECT_FALSE(limited.error().retry_after);
}

TEST_F(ExchangeClientTest, ARefusalCarriesTheRetryAfterItGave) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // A refusal from the exchange and the wait the client should report for it, empty when the
    // header gives no usable number of seconds.
    struct Case {
        HttpReply refusal;
        std::optional<milliseconds> retry_after;
    };
    // The header name matches in either case and blanks around the number are ignored. Zero is a
    // real answer, distinct from none. A number too large for 64 bits is capped at one day, 86,400
    // seconds. A date, a negative number or a fraction gives no wait at all.
    const Case cases[] = {
        {{429, "slow down", "text/plain", {{"Retry-After", "1"}}}, seconds(1)},
        {{429, "slow down", "text/plain", {{"retry-after", " 30 "}}}, seconds(30)},
        {{503, "busy", "text/plain", {{"Retry-After", "0"}}}, seconds(0)},
        {{429, "slow down", "text/plain", {{"Retry-After", "99999999999999999999999"}}}, seconds(24 * 60 * 60)},
        {{429, "slow down", "text/plain", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, std::nullopt},
        {{429, "slow down", "text/plain", {{"Retry-After", "-1"}}}, std::nullopt},
        {{429, "slow down", "text/plain", {{"Retry-After", "1.5"}}}, std::nullopt},
    };
    fake.set_agent(crypto::lower_hex_text(signer.address()));
    std::uint64_t nonce = 10;
    for (const Case& c : cases) {
        // Uses the header value as the label, so each case needs at least one header.
        SCOPED_TRACE(c.refusal.headers[0].second);
        fake.fail_next(c.refusal);
        // The increment comes before the use, so the seven cases send nonces 11 to 17 and none
        // repeats.
        auto refused = io.run(client->place_orders(signer, one_order(9), ++nonce));
        ASSERT_FALSE(refused.ok());
        // The wait travels beside the message, whose text is the same as for a refusal without the
        // header.
        EXPECT_EQ(refused.message(), "HTTP " + std::to_string(c.refusal.status) + " body=" + c.refusal.body);
        EXPECT_EQ(refused.error().retry_after, c.retry_after);
    }
}

// Over the wire, a reply nested 65,000 deep used to overflow the stack once it was copied or
// printed; it is an error of the call like any malformed reply.
TEST_F(ExchangeClientTest, DeeplyNestedRepliesAreErrors) {
    const std::string deep = std::string(65'000, '[') + std::string(65'000, ']');
    fake.set_agent(crypto::lower_hex_text(signer.address()));
    // fail_next replaces the next reply whatever its status. With 200 here, the error has to come
    // from the body.
    fake.fail_next(HttpReply{200, R"({"status":"err","response":)" + deep + "}"});
    auto placed = io.run(client->place_orders(signer, one_order(5), 9));
    ASSERT_FALSE(placed.ok());
    // Only the start is compared, because the quoted body is cut at the limit.
    EXPECT_TRUE(placed.message().starts_with(R"(malformed exchange reply: {"status":"err","response":[[[)"))
        << placed.message().substr(0, 80);

    fake.set_info_reply("meta", HttpReply{200, R"({"universe":)" + deep + "}"});
    auto meta = io.run(client->meta());
    ASSERT_FALSE(meta.ok());
    // The nesting is refused while parsing, hence this wording and not the "failed to decode" one.
    EXPECT_THAT(meta.message(), HasSubstr("invalid JSON from /info"));
}

TEST_F(ExchangeClientTest, ActionSignedByAnUnknownKeyIsRefusedByTheExchange) {
    // Registers some other address, so the signature is well formed but its signer is unknown to
    // the fake.
    fake.set_agent("0x2222222222222222222222222222222222222222");
    auto refused = io.run(client->place_orders(signer, one_order(8), 9));
    ASSERT_FALSE(refused.ok());
    // The exchange's own text arrives without a prefix. It names the address recovered from the
    // signature, which equals the signer's address only if client and fake hash the same bytes.
    EXPECT_EQ(refused.message(), "User or API Wallet " + crypto::lower_hex_text(signer.address()) + " does not exist.");
    EXPECT_TRUE(fake.actions().empty());
}

TEST_F(ExchangeClientTest, SignatureForTheOtherNetworkRecoversAnotherSigner) {
    fake.set_agent(crypto::lower_hex_text(signer.address()));
    // Reuses the first client's endpoints, so the network is the one difference between the two
    // clients.
    auto testnet = ExchangeClient::create(io.executor(), Network::Testnet, client->endpoints());
    ASSERT_TRUE(testnet.ok());
    auto refused = io.run((*testnet)->place_orders(signer, one_order(10), 11));
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.message(), HasSubstr("User or API Wallet 0x"));
    // What is signed depends on the network. Checked as a Mainnet action, a Testnet signature
    // still recovers an address, but a different one, so the test can say only which address it is
    // not.
    EXPECT_THAT(refused.message(), ::testing::Not(HasSubstr(crypto::lower_hex_text(signer.address()))));
}

TEST_F(ExchangeClientTest, AgentApprovedByTheOwnerMayTradeAfterwards) {
    // Leaves the signer unregistered at first, so that the order at the end can succeed only
    // through the approval.
    fake.set_agent("0x2222222222222222222222222222222222222222");
    auto owner = crypto::PrivateKey::generate();
    ASSERT_TRUE(owner.ok());
    exchange::ApproveAgent approval{"Mainnet", "0xa4b1", signer.address(), "", 1'700'000'000'000};
    auto signature = exchange::sign_approve_agent(*owner, approval);
    ASSERT_TRUE(signature.ok()) << signature.message();
    // The body is assembled here because the owner's key signs it, not the signer given to
    // place_orders. The nonce of the request must be the one inside the signed approval.
    const auto body =
        exchange::request_body(exchange::ExchangeRequest{exchange::to_json(approval), approval.nonce, *signature});
    auto approved = io.run(client->post_action(body));
    ASSERT_TRUE(approved.ok()) << approved.message();
    EXPECT_EQ(approved->type, "default");
    // The fake recovers the owner, not the agent, as signer of the approval.
    EXPECT_EQ(fake.actions().at(0).signer, crypto::lower_hex_text(crypto::address_of(*owner)));

    auto placed = io.run(client->place_orders(signer, one_order(11), 12));
    EXPECT_TRUE(placed.ok()) << placed.message();
}

}  // namespace
}  // namespace platform::exchange_client
