/*
 * Turns a failure caught in the submit flow into the FlowStop that ends the command, and a
 * cancelled question into its stop. stop_message rethrows the stored exception to choose the
 * message by its class. stop_for then adds the agent's own text taken from the same failure.
 */
#include "quillbarrow/cli/submit/flow_stop.hpp"

#include "quillbarrow/agent/replies.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/submit/agent_replies.hpp"
#include "quillbarrow/errors.hpp"

namespace quillbarrow::cli {

namespace {

// The closing message of `failure`, without the agent's words.
FlowStop stop_message(std::exception_ptr failure, FailureWording wording) {
  try {
    std::rethrow_exception(failure);
  } catch (const AuthenticationError& error) {
    return FlowStop(messages::authentication_error(error.what()));
  } catch (const APIError& error) {
    return FlowStop(messages::communication_error(error.what()));
  } catch (const InvalidRequestError& error) {
    // Without refusal lines, a refused request falls out of the catch to the generic wording
    // below, as does any class not listed.
    if (wording.refusal_lines) return FlowStop(refusal_message(error), FlowStop::Kind::REFUSED);
  } catch (const UnusableUserInfo& error) {
    return FlowStop(messages::user_info_unusable(error.what()));
  } catch (const UnexpectedStatusError& error) {
    return FlowStop(messages::error(error.what()));
  } catch (const FileError& error) {
    return FlowStop(messages::error(error.what()));
  } catch (...) {
  }
  return FlowStop(wording.generic(failure_report(failure)));
}

} // namespace

FlowStop stop_for(std::exception_ptr failure, FailureWording wording) {
  FlowStop stop = stop_message(failure, wording);
  // The message and kind from stop_message are kept; only the agent's text is added.
  return FlowStop(stop.message(), stop.kind(), agent_text_of(failure));
}

FlowStop stop_for_cancelled(const Question& question, const Prompter& prompter, std::ostream& err) {
  if (prompter.input_ended())
    err << messages::unanswered_question(question.message, question.answered_by) << std::endl;
  return FlowStop(std::string(messages::STOPPING_SUBMISSION), FlowStop::Kind::CANCELLED);
}

} // namespace quillbarrow::cli
