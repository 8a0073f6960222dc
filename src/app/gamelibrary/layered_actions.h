// Layered action documents: what a layer's action document and override map must look like,
// and how the documents of the enabled layers combine into a game's effective document. A
// layer without an override list for an action overlays its non-empty fields; a layer with one
// sets exactly the listed fields, empty or not (which is how a local layer clears a value).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/gamelibrary/definition_layer.h"
#include "base/errors/error.h"

namespace ombrel::app {

base::Error validateAuthoringLayer(const GameDefinitionLayer& layer);

// The effective action document as YAML, from the enabled layers (first one wins).
base::Result<std::string> mergeAuthoringContents(std::string_view game_id,
                                                 const std::vector<GameDefinitionLayer>& layers);

}  // namespace ombrel::app
