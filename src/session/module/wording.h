#pragma once

// The language a reason is given in. The session explains itself in English for the
// command line and in Simplified Chinese for the window; the caller picks, so that a
// Chinese dialog never carries an English reason.

namespace qv52l::session {

enum class Wording { English, Chinese };

}  // namespace qv52l::session
