// Pairing through the sync service: the joining device asks, answers with the
// code and enrolls on the approval; the offering device shows the code,
// checks the answer and hands over the space key.

#include "sync_core/engine.h"

namespace tavrin_sync_core::engine {

namespace {

using api::PairingStatus;

SyncError unexpected_step() { return SyncError::unexpected_data("the pairing is at an unexpected step"); }

SyncError not_asked() { return SyncError::unexpected_data("this device did not ask for that pairing"); }

}  // namespace

SyncError closed_pairing_error(const std::optional<api::ClosedReason>& reason) {
  // An absent reason matches neither test and is reported as cancelled, like the remaining
  // reasons.
  if (reason == api::ClosedReason::Declined) return SyncError::of(SyncError::Kind::PairingDeclined);
  if (reason == api::ClosedReason::WrongCode) return SyncError::of(SyncError::Kind::CodeMismatch);
  return SyncError::of(SyncError::Kind::PairingCancelled);
}

void SyncEngine::set_code_random_source(codes::RandomSource random) {
  // offer_pairing draws its code under this same mutex, so the source is not replaced in the
  // middle of a draw.
  std::lock_guard lock(random_mutex_);
  code_random_ = std::move(random);
}

// The joining device.

Result<std::string> SyncEngine::request_to_join(std::string_view device_name) {
  // The trimmed name is both sent and remembered. The answer's MAC covers it, so the two uses must
  // have the same bytes.
  auto name = trim_device_name(device_name);
  {
    // The lock covers just this check and is released before the network calls. Enrollment may
    // happen meanwhile, so enroll_approved checks again.
    std::lock_guard lock(conn_mutex_);
    if (auto outside = require_not_enrolled(conn_); !outside) return std::unexpected(outside.error());
  }
  auto space = api_.space();
  if (!space) return std::unexpected(space.error());
  // The call succeeded but there is no space to join, which differs from the failed request above.
  if (!*space) return std::unexpected(SyncError::of(SyncError::Kind::NoSpace));
  auto public_key = encryption_public_key(*keystore_);
  if (!public_key) return std::unexpected(public_key.error());

  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["device_name"] = name;
  body["encryption_public_key"] = crypto::base64_encode(*public_key);
  auto pairing = api_.request_pairing(body);
  if (!pairing) return std::unexpected(pairing.error());

  std::lock_guard lock(join_mutex_);
  // Stored only once the service has accepted the request. There is one slot, so a newer request
  // replaces an earlier one, and the session key stays empty until answer_pairing sets it.
  join_ = Join{pairing->pairing_id, (*space)->space_id, name, std::nullopt};
  return pairing->pairing_id;
}

Result<void> SyncEngine::answer_pairing(std::string_view pairing_id, std::string_view code) {
  // A mistyped code is refused here, before the lock and before a network call.
  auto digits = codes::parse_pairing_code(code);
  if (!digits) return std::unexpected(digits.error());
  // Held until the answer has been posted, network calls included. Cancelling or enrolling takes
  // the same mutex, so neither can empty join_ between the check below and its later uses; they
  // wait instead.
  std::lock_guard lock(join_mutex_);
  if (!join_ || join_->pairing_id != pairing_id) return std::unexpected(not_asked());

  auto pairing = api_.pairing(pairing_id);
  if (!pairing) return std::unexpected(pairing.error());
  switch (pairing->status) {
    // The status alone is not enough, as the offer's message is needed below; Offered without an
    // offer counts as an unexpected step.
    case PairingStatus::Offered:
      if (pairing->offer) break;
      return std::unexpected(unexpected_step());
    case PairingStatus::Closed: return std::unexpected(closed_pairing_error(pairing->closed_reason));
    case PairingStatus::Expired: return std::unexpected(SyncError::of(SyncError::Kind::PairingExpired));
    default: return std::unexpected(unexpected_step());
  }
  const auto& offer_message = pairing->offer->message;

  auto exchange = Exchange::answer(*digits);
  // The message is copied out because finish consumes the exchange, and it is needed again for the
  // MAC and the request.
  auto message = exchange.message();
  // Success here does not mean that the code was right. A wrong code gives a different session
  // key, which the offering device notices when it checks the MAC.
  auto session = std::move(exchange).finish(offer_message);
  if (!session) return std::unexpected(session.error());
  auto signing_public = keystore_->signing_public_key();
  if (!signing_public) return std::unexpected(SyncError::from(signing_public.error()));
  auto public_key = encryption_public_key(*keystore_);
  if (!public_key) return std::unexpected(public_key.error());
  auto mac = session->answer_mac(join_->space_id, *signing_public, *public_key, offer_message, message,
                                 join_->device_name);

  // Kept before the answer is posted: when the service takes the answer but
  // its reply is lost, the approval that follows still checks out.
  join_->session_key = *session;
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["message"] = crypto::base64_encode(message);
  body["mac"] = crypto::base64_encode(mac);
  auto answered = api_.advance_pairing(pairing_id, "answer", body);
  if (!answered) return std::unexpected(answered.error());
  return {};
}

// Meant to be called repeatedly. It only reports the step until the service says Approved; that
// call also enrolls the device, so it can fail with enrollment errors and change the engine's
// state.
Result<JoinProgress> SyncEngine::join_progress(std::string_view pairing_id) {
  auto pairing = api_.pairing(pairing_id);
  if (!pairing) return std::unexpected(pairing.error());
  switch (pairing->status) {
    case PairingStatus::Requested: return JoinProgress::requested();
    case PairingStatus::Offered:
      if (!pairing->offer) return std::unexpected(unexpected_step());
      return JoinProgress::offered(pairing->offer->device_name);
    case PairingStatus::Answered: return JoinProgress::answered();
    case PairingStatus::Approved:
      if (auto enrolled = enroll_approved(pairing_id, *pairing); !enrolled) {
        return std::unexpected(enrolled.error());
      }
      return JoinProgress::joined();
    case PairingStatus::Closed: return std::unexpected(closed_pairing_error(pairing->closed_reason));
    case PairingStatus::Expired: return std::unexpected(SyncError::of(SyncError::Kind::PairingExpired));
  }
  // Reached when the status holds a value outside the listed cases.
  return std::unexpected(unexpected_step());
}

Result<void> SyncEngine::enroll_approved(std::string_view pairing_id, const api::PairingWire& pairing) {
  // Held to the end, network calls included, so two polls that both see the approval cannot enroll
  // at once; the second waits and then repeats the check below. join_mutex_ is taken inside this
  // lock, so code holding join_mutex_ must not wait for conn_mutex_.
  std::lock_guard lock(conn_mutex_);
  if (auto outside = require_not_enrolled(conn_); !outside) return std::unexpected(outside.error());

  std::optional<Join> join;
  {
    std::lock_guard join_lock(join_mutex_);
    // Takes the request out of join_ whatever follows, so an approval is tried once. After a
    // failure further down, another poll ends in not_asked and the device has to ask again.
    join.swap(join_);
  }
  if (!join || join->pairing_id != pairing_id) return std::unexpected(not_asked());
  // The session key is missing when answer_pairing never got as far as deriving it, and without it
  // the approval cannot be checked.
  if (!join->session_key || !pairing.approval) {
    return std::unexpected(
        SyncError::unexpected_data("the pairing was approved without this device's answer"));
  }
  const auto& approval = *pairing.approval;

  auto secret = engine::encryption_secret(*keystore_);
  if (!secret) return std::unexpected(secret.error());
  // Derived from the secret already in hand, because the secret is needed again to open the
  // envelope.
  auto public_key = crypto::box_public_key(*secret);
  // The MAC is checked before the envelope is opened, so an envelope not made under this session
  // key is never decrypted. A different space id or encryption key fails here too.
  if (!join->session_key->approval_mac_matches(join->space_id, public_key, approval.device_envelope,
                                               approval.mac)) {
    crypto::wipe(*secret);
    return std::unexpected(SyncError::of(SyncError::Kind::CodeMismatch));
  }
  auto opened = crypto::open_sealed(*secret, approval.device_envelope);
  crypto::wipe(*secret);
  if (!opened) return std::unexpected(opened.error());
  auto space_key = crypto::key_from_slice(*opened, "space key");
  crypto::wipe(*opened);
  if (!space_key) return std::unexpected(space_key.error());

  // The steps sit in a lambda so that each of its early returns still passes the wipe of the space
  // key below.
  auto enrolled = [&]() -> Result<void> {
    auto space = api_.space();
    if (!space) return std::unexpected(space.error());
    // The space is read again because it may have been removed or replaced since the request; the
    // key would then belong to a space that is gone.
    if (!*space || (*space)->space_id != join->space_id) {
      return std::unexpected(SyncError::of(SyncError::Kind::SpaceStartedOver));
    }
    auto device_id = enrolled_device_id(**space);
    if (!device_id) return std::unexpected(device_id.error());
    return finish_enrollment(*keystore_, conn_, join->space_id, *device_id, *space_key,
                             Enrollment::ExistingSpace);
  }();
  crypto::wipe(*space_key);
  return enrolled;
}

Result<void> SyncEngine::cancel_joining(std::string_view pairing_id) {
  {
    // The local request goes first, so even when the service cannot be reached a later approval no
    // longer enrolls this device.
    std::lock_guard lock(join_mutex_);
    join_.reset();
  }
  auto closed = api_.close(pairing_id, api::ClosedReason::Cancelled);
  if (!closed) return std::unexpected(closed.error());
  return {};
}

// The offering device.

Result<std::string> SyncEngine::offer_pairing(std::string_view pairing_id) {
  // Only the check matters here: a device that is not enrolled has no space key to hand over.
  if (auto enrolled = state(); !enrolled) return std::unexpected(enrolled.error());
  std::string code;
  {
    std::lock_guard lock(random_mutex_);
    code = codes::draw_pairing_code(code_random_);
  }
  auto exchange = Exchange::offer(code);
  // Copied before the exchange is moved into the offer below, because approve_answer needs these
  // bytes to check the answer's MAC.
  Bytes message(exchange.message().begin(), exchange.message().end());
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["message"] = crypto::base64_encode(message);
  // The code is returned and the offer kept only after the service has taken the message, so a
  // failed post leaves nothing to show to the user.
  if (auto offered = api_.advance_pairing(pairing_id, "offer", body); !offered) {
    return std::unexpected(offered.error());
  }
  std::lock_guard lock(offers_mutex_);
  // Erased first because emplace would keep an existing entry, and an Offer cannot be assigned
  // over since Exchange deletes its move assignment. A new offer thus makes the earlier code
  // useless.
  if (auto earlier = offers_.find(pairing_id); earlier != offers_.end()) offers_.erase(earlier);
  offers_.emplace(std::string(pairing_id), Offer{std::move(exchange), std::move(message)});
  return code;
}

Result<OfferProgress> SyncEngine::offer_progress(std::string_view pairing_id,
                                                 const std::function<bool()>& may_approve) {
  auto pairing = api_.pairing(pairing_id);
  if (!pairing) return std::unexpected(pairing.error());
  switch (pairing->status) {
    case PairingStatus::Requested: return std::unexpected(unexpected_step());
    case PairingStatus::Offered: return OfferProgress::Offered;
    // The poll that sees the answer also checks and approves it, and reports Approved without
    // asking the service again.
    case PairingStatus::Answered:
      if (auto approved = approve_answer(pairing_id, *pairing, may_approve); !approved) {
        return std::unexpected(approved.error());
      }
      return OfferProgress::Approved;
    case PairingStatus::Approved: return OfferProgress::Approved;
    case PairingStatus::Closed: return std::unexpected(closed_pairing_error(pairing->closed_reason));
    case PairingStatus::Expired: return std::unexpected(SyncError::of(SyncError::Kind::PairingExpired));
  }
  return std::unexpected(unexpected_step());
}

// Checks the joiner's answer and, if the code was right, sends the space key sealed for the
// joiner. The order is fixed: take the offer, check the MAC, seal the key, ask may_approve, post.
Result<void> SyncEngine::approve_answer(std::string_view pairing_id, const api::PairingWire& pairing,
                                        const std::function<bool()>& may_approve) {
  auto state = this->state();
  if (!state) return std::unexpected(state.error());
  std::optional<Offer> offer;
  {
    // The offer leaves the map under the lock, so each shown code checks one answer. Of two polls
    // running together one gets the offer and the other finds none.
    std::lock_guard lock(offers_mutex_);
    if (auto found = offers_.find(pairing_id); found != offers_.end()) {
      offer.emplace(std::move(found->second));
      offers_.erase(found);
    }
  }
  if (!offer) return std::unexpected(SyncError::unexpected_data("this device did not show that code"));
  if (!pairing.answer) return std::unexpected(SyncError::unexpected_data("the pairing has no answer"));
  const auto& answer = *pairing.answer;
  const auto& candidate = pairing.candidate;
  const auto& space_id = state->space_id;

  auto session = std::move(offer->exchange).finish(answer.message);
  // An unusable message and a wrong MAC are treated alike, as a wrong code. The MAC also covers
  // the candidate's keys and name as the service reports them, so values that differ from those
  // the joiner used fail here as well.
  if (!session ||
      !session->answer_mac_matches(space_id, candidate.signing_public_key, candidate.encryption_public_key,
                                   offer->message, answer.message, candidate.device_name, answer.mac)) {
    auto closed = api_.close(pairing_id, api::ClosedReason::WrongCode);
    // When closing fails, that error is returned in place of CodeMismatch.
    if (!closed) return std::unexpected(closed.error());
    return std::unexpected(SyncError::of(SyncError::Kind::CodeMismatch));
  }
  // The key is used only after the MAC has tied it to the device that knew the code.
  auto candidate_key = crypto::key_from_slice(candidate.encryption_public_key, "candidate encryption key");
  if (!candidate_key) return std::unexpected(candidate_key.error());
  auto space_key = this->space_key();
  if (!space_key) return std::unexpected(space_key.error());
  auto envelope = crypto::seal(*candidate_key, *space_key);
  crypto::wipe(*space_key);
  // Binds the envelope to this session, so the joiner can tell that it comes from the device that
  // showed the code.
  auto mac = session->approval_mac(space_id, *candidate_key, envelope);

  // Asked last, right before the key leaves the device, so the caller can still withdraw after the
  // work above. An empty function counts as consent. A refusal posts nothing and does not close
  // the pairing at the service.
  if (may_approve && !may_approve()) return std::unexpected(SyncError::of(SyncError::Kind::PairingCancelled));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["device_envelope"] = crypto::base64_encode(envelope);
  body["mac"] = crypto::base64_encode(mac);
  if (auto approved = api_.advance_pairing(pairing_id, "approve", body); !approved) {
    return std::unexpected(approved.error());
  }
  return {};
}

Result<void> SyncEngine::decline_pairing(std::string_view pairing_id) {
  {
    // Dropping the offer before the network call means that an answer arriving later cannot be
    // approved here, even when closing fails.
    std::lock_guard lock(offers_mutex_);
    if (auto found = offers_.find(pairing_id); found != offers_.end()) offers_.erase(found);
  }
  auto closed = api_.close(pairing_id, api::ClosedReason::Declined);
  if (!closed) return std::unexpected(closed.error());
  return {};
}

}  // namespace tavrin_sync_core::engine
