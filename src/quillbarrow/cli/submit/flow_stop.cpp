#include "quillbarrow/cli/submit/flow_stop.hpp"

#include "quillbarrow/cli/submit/agent_replies.hpp"
#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/errors.hpp"

namespace quillbarrow::cli {

FlowStop stop_for(std::exception_ptr failure, FailureWording wording) {
  try {
    std::rethrow_exception(failure);
  } catch (const AuthenticationError& error) {
    return FlowStop(messages::authentication_error(error.what()));
  } catch (const APIError& error) {
    return FlowStop(messages::communication_error(error.what()));
  } catch (const InvalidRequestError& error) {
    if (wording.refusal_lines) return FlowStop(refusal_message(error), FlowStop::Kind::REFUSED);
  } catch (const FileError& error) {
    return FlowStop(messages::error(error.what()));
  } catch (...) {
  }
  return FlowStop(wording.generic(failure_report(failure)));
}

}  // namespace quillbarrow::cli
