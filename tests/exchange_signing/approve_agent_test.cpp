/*
 * Checks how an agent approval is hashed, signed, written as JSON and read back. Expected digests
 * and signatures are fixed for one owner key, one agent and one nonce, so the tests build their
 * approvals from the same fixture and vary only the chain. The request body carries the action
 * with its signature, and recovering the signer from the parsed body must lead back to the owner's
 * address.
 */
#include "platform/exchange/approve_agent.hpp"

#include <gtest/gtest.h>

#include "platform/crypto/hex.hpp"
#include "platform/exchange/exchange_request.hpp"

namespace platform::exchange {
namespace {

// Digests and signatures cross-checked with an independent EIP-712 implementation
// for the owner key 0x0123…0123 approving the agent of key 1.
struct ApprovalCase {
    std::string chain;
    std::string chain_id;
    std::string digest;
    std::string r;
    std::string s;
    int v;
};

// Both rows hold only for the fixture's owner, agent, empty agent name and nonce; changing one of
// these makes the signatures here wrong. Between them the rows cover both values of v, 27 and 28.
const ApprovalCase kCases[] = {
    {"Mainnet", "0xa4b1", "0xd88b083ddc7966951d2ac74c5fd021ddb0ad41d93eac6a61c6a96b29649fcb73",
     "0xfb23b42dd516a095a8fb3b53da51aeb174e3a7b69a35b6ee4d7158becc915ed2",
     "0x57cbf5262c67b7b5ee801ba86bbe84a956f89c003402d03b5f68384d88792a20", 27},
    {"Testnet", "0x66eee", "0xef8028ae2e1f6725205180ae87f05d2d233f13d2f6cf2487177aac95b0b56e39",
     "0xec012d7ef276b62cebdb6fcab0f716b3b7bad9c53ef71f67d17d62f34d38f59c",
     "0x0b91d8a9312be401107a2e871533d6bee738819e28311b2378b1d0fd64992cb0", 28},
};

class ApproveAgentTest : public ::testing::Test {
protected:
    crypto::PrivateKey owner =
        crypto::PrivateKey::parse_hex("0123456789012345678901234567890123456789012345678901234567890123").value();
    crypto::Address agent = crypto::parse_address("0x7e5f4552091a69125d5dfcb7b8c2659029395bdf").value();

    ApproveAgent approval(const ApprovalCase& c) const { return {c.chain, c.chain_id, agent, "", 1700000000000}; }
};

TEST_F(ApproveAgentTest, DigestAndSignatureMatchReferenceVectors) {
    for (const auto& c : kCases) {
        EXPECT_EQ(crypto::to_prefixed_hex(approve_agent_digest(approval(c)).value()), c.digest) << c.chain;
        // r and s can be fixed in the table because signing is deterministic: a random nonce would
        // give another valid pair on each run.
        const auto signature = sign_approve_agent(owner, approval(c));
        ASSERT_TRUE(signature.ok());
        EXPECT_EQ(crypto::to_prefixed_hex(signature->r), c.r);
        EXPECT_EQ(crypto::to_prefixed_hex(signature->s), c.s);
        EXPECT_EQ(signature->v(), c.v);
    }
}

TEST_F(ApproveAgentTest, OwnerIsRecoveredFromThePostedRequest) {
    for (const auto& c : kCases) {
        const ApproveAgent signed_approval = approval(c);
        // The nonce goes in twice, within the action and beside it, both times from the same
        // approval.
        const ExchangeRequest request{to_json(signed_approval), signed_approval.nonce,
                                      sign_approve_agent(owner, signed_approval).value()};
        auto parsed = parse_request_body(request_body(request));
        ASSERT_TRUE(parsed.ok()) << parsed.message();
        // The network argument is for agent-signed actions; the approval names its own chain.
        for (const Network network : {Network::Mainnet, Network::Testnet}) {
            EXPECT_EQ(recover_request_signer(parsed.value(), network).value(), crypto::address_of(owner));
        }
        auto other_agent = parsed.value();
        // A changed agent does not make recovery fail. It gives another digest, and with it some
        // other signer, so a caller must compare the address and not just test for success.
        other_agent.action["agentAddress"] = "0x2b5ad5c4795c026514f8317c7a215e218dccd6cf";
        EXPECT_NE(recover_request_signer(other_agent, Network::Mainnet).value(), crypto::address_of(owner));
    }
}

TEST_F(ApproveAgentTest, JsonFormInThePageKeyOrderAndReadBack) {
    const ApproveAgent approval = this->approval(kCases[1]);
    EXPECT_EQ(to_json(approval).dump(),
              R"({"type":"approveAgent","hyperliquidChain":"Testnet","signatureChainId":"0x66eee",)"
              R"("agentAddress":"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf","agentName":"","nonce":1700000000000})");
    auto checksummed = to_json(approval);
    // Only the letter case differs from the agent's address; it is the same 20 bytes, so the
    // digest is the same.
    checksummed["agentAddress"] = "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf";
    auto parsed = parse_approve_agent(checksummed);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(approve_agent_digest(parsed.value()).value(), approve_agent_digest(approval).value());
}

TEST_F(ApproveAgentTest, RejectsUnreadableFields) {
    const auto valid = to_json(approval(kCases[0]));
    const std::pair<const char*, nlohmann::ordered_json> changes[] = {
        {"type", "order"},
        {"type", 5},
        {"hyperliquidChain", 1},
        {"signatureChainId", "a4b1"},
        {"signatureChainId", "0x"},
        {"signatureChainId", "0xa4bz"},
        {"agentAddress", "0x1234"},
        {"agentName", nullptr},
        {"nonce", "1700000000000"},
        {"nonce", -1},
    };
    for (const auto& [field, value] : changes) {
        auto action = valid;
        action[field] = value;
        auto parsed = parse_approve_agent(action);
        // A field may be refused by the parser or not until the digest is made, and either counts.
        // The parse is checked first because the digest needs its value.
        const bool digest_ok = parsed.ok() && approve_agent_digest(parsed.value()).ok();
        EXPECT_FALSE(digest_ok) << field << " = " << value.dump();
    }
}

}  // namespace
}  // namespace platform::exchange
