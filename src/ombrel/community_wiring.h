// The community game service's operations bound to the UI.
#pragma once

#include "app/communitygames/community_service.h"
#include "app/file_dialog.h"
#include "app/gamelibrary/definition_service.h"
#include "app/profiles/profile_store.h"
#include "app/shell/app.h"
#include "bindings/binding_service.h"
#include "platform/shell/bridge_table.h"

namespace ombrel::program {

void BindCommunityGameService(platform::BridgeTable& table, app::CommunityGameService& community);

// The definition service's authoring and pack operations; pack files go through the shell's
// dialogs where the build has a window (windowed), else the UI keeps to its own file input.
void BindDefinitionAuthoring(platform::BridgeTable& table, app::GameDefinitionService& definitions,
                             std::shared_ptr<app::FileDialogs> dialogs, bool windowed);

// The definition service's community hook: the App's transaction, with the binding caches of
// the game's profiles dropped after the change and after its undo.
app::GameDefinitionService::CommunityMutation CommunityMutationHook(app::App& application,
                                                                   std::shared_ptr<app::ProfileService> profiles,
                                                                   std::shared_ptr<bindings::BindingService> bindings);

}  // namespace ombrel::program
