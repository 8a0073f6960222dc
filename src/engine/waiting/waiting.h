// Waiting phrases: the built-in banks per personality and the rules every waiting phrase must
// meet, wherever it comes from (the banks, generated phrases, the profile). Constant data
// only: safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace ombrel::waiting {

// A copy of the bank of the trimmed, lower-cased personality ID, or of "default".
std::vector<std::string> BankForPersonality(const std::string& personalityID);

// The accepted phrases, trimmed, in input order, each once (compared without case).
std::vector<std::string> Normalise(const std::vector<std::string>& phrases);

// Normalise, and for the combat-systems personality also without radio-style phrases.
std::vector<std::string> NormaliseForPersonality(const std::string& personalityID,
                                                 const std::vector<std::string>& phrases);

// The personality IDs that have a bank of their own, "default" first.
std::vector<std::string> BankPersonalities();

}  // namespace ombrel::waiting
