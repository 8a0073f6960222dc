// The streaming recogniser's built-in hotwords: game phrases the beam search is nudged towards,
// written in the model's token spelling ("▁" starts a word, tokens apart by single spaces).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ombrel::stt {

inline constexpr std::array<std::string_view, 17> kBuiltinHotwords{
    "▁ SH I E L D",
    "▁ SH I E L D S",
    "▁ SH I E L D ▁ U P",
    "▁ SH I E L D S ▁ U P",
    "▁ SH I E L D ▁ D O W N",
    "▁ SH I E L D S ▁ D O W N",
    "▁ SH I E L D ▁ P O W E R",
    "▁ SH I E L D S ▁ P O W E R",
    "▁ SH I E L D ▁ O F F",
    "▁ SH I E L D S ▁ O F F",
    "▁ SH I E L D ▁ O N",
    "▁ SH I E L D S ▁ O N",
    "▁ L A ND ING ▁ G E AR",
    "▁ L A ND ING ▁ G E AR ▁ D O W N",
    "▁ G E AR ▁ D O W N",
    "▁LO W ER ▁ L A ND ING ▁ G E AR",
    "▁ T O GG LE ▁ L A ND ING ▁ G E AR",
};

// The entries joined with line feeds (no final one), as the runtime's hotword buffer.
std::string BuiltinHotwordsText();

}  // namespace ombrel::stt
