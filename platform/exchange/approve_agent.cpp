/*
 * Builds, reads and signs the approval by which an account owner lets an agent act, and recovers
 * who signed one. Signing and recovery both go through approve_agent_digest, so they agree
 * whenever the ApproveAgent fields are equal. to_json and parse_approve_agent carry those fields
 * over the wire; the digest is computed from the struct, not from the JSON text.
 */
#include "platform/exchange/approve_agent.hpp"

#include <array>
#include <charconv>

#include "platform/crypto/eip712.hpp"

namespace platform::exchange {
namespace {

// Hashed as it stands: a changed space, name or order gives another type hash, and signatures made
// with the old text no longer recover the owner's address.
constexpr std::string_view kApproveAgentType =
    "HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address agentAddress,"
    "string agentName,uint64 nonce)";

Result<std::string> string_field(const nlohmann::ordered_json& action, const char* name) {
    const auto it = action.find(name);
    if (it == action.end() || !it->is_string()) {
        return Error{std::string("approveAgent field ") + name + " must be a string"};
    }
    return it->get<std::string>();
}

}  // namespace

Result<std::uint64_t> parse_chain_id(std::string_view text) {
    // 18 characters are 0x and 16 digits, the most a 64-bit value can hold, so the conversion
    // below cannot overflow.
    if (!text.starts_with("0x") || text.size() < 3 || text.size() > 18) {
        return Error{"signature chain id must be 0x followed by hexadecimal digits"};
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is not a digit, so the end test is what rejects
    // "0x12g"; "0xa4b1" is read to its end and gives 42161.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return Error{"signature chain id must be 0x followed by hexadecimal digits"};
    }
    return value;
}

Result<crypto::Hash256> approve_agent_digest(const ApproveAgent& approval) {
    const auto chain_id = parse_chain_id(approval.signature_chain_id);
    if (!chain_id) return chain_id.error();
    namespace eip712 = crypto::eip712;
    const crypto::Hash256 domain =
        eip712::domain_separator({"HyperliquidSignTransaction", "1", chain_id.value(), crypto::Address{}});
    // The type hash comes first, then the fields in the order of kApproveAgentType.
    // signature_chain_id is not among them: it enters the digest through the domain.
    const std::array<crypto::Hash256, 5> words{
        eip712::type_hash(kApproveAgentType), eip712::word_string(approval.hyperliquid_chain),
        eip712::word_address(approval.agent_address), eip712::word_string(approval.agent_name),
        eip712::word_uint(approval.nonce)};
    return eip712::signing_digest(domain, eip712::hash_words(words));
}

nlohmann::ordered_json to_json(const ApproveAgent& approval) {
    return {{"type", "approveAgent"},
            {"hyperliquidChain", approval.hyperliquid_chain},
            {"signatureChainId", approval.signature_chain_id},
            {"agentAddress", crypto::lower_hex_text(approval.agent_address)},
            {"agentName", approval.agent_name},
            {"nonce", approval.nonce}};
}

Result<ApproveAgent> parse_approve_agent(const nlohmann::ordered_json& action) {
    const auto type = action.is_object() ? action.find("type") : action.end();
    if (type == action.end() || *type != "approveAgent") return Error{"not an approveAgent action"};
    auto chain = string_field(action, "hyperliquidChain");
    if (!chain) return chain.error();
    auto chain_id = string_field(action, "signatureChainId");
    if (!chain_id) return chain_id.error();
    auto agent_text = string_field(action, "agentAddress");
    if (!agent_text) return agent_text.error();
    auto agent = crypto::parse_address(agent_text.value());
    if (!agent) return agent.error();
    // An omitted name is the unnamed agent.
    std::string name;
    if (const auto it = action.find("agentName"); it != action.end()) {
        if (!it->is_string()) return Error{"approveAgent field agentName must be a string"};
        name = it->get<std::string>();
    }
    const auto nonce = action.find("nonce");
    // The JSON parser stores a non-negative integer as unsigned, so -1, 1.0 and "1" are refused. A
    // value built in code from a signed int is refused too, even when positive.
    if (nonce == action.end() || !nonce->is_number_unsigned()) {
        return Error{"approveAgent field nonce must be an unsigned integer"};
    }
    return ApproveAgent{std::move(chain).value(), std::move(chain_id).value(), agent.value(),
                        std::move(name), nonce->get<std::uint64_t>()};
}

Result<crypto::RecoverableSignature> sign_approve_agent(const crypto::PrivateKey& owner_key,
                                                        const ApproveAgent& approval) {
    const auto digest = approve_agent_digest(approval);
    if (!digest) return digest.error();
    return crypto::sign_digest(owner_key, digest.value());
}

// The result is the address of whichever key signed this digest; the caller has to compare it with
// the owner it expects.
Result<crypto::Address> recover_approve_agent_signer(const ApproveAgent& approval,
                                                     const crypto::RecoverableSignature& signature) {
    const auto digest = approve_agent_digest(approval);
    if (!digest) return digest.error();
    return crypto::recover_signer(digest.value(), signature);
}

}  // namespace platform::exchange
