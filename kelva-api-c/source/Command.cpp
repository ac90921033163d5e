// NODE_Command functions. Execute only starts the command; the caller polls IsDone.
#include "NodeViews.h"

using namespace KelvaC;
using namespace GENAPI_NAMESPACE;

KELVAC_NODE_FUNCTION(NODE_CommandExecute, ICommand, (NodeHandle node), p->Execute(true);)
KELVAC_NODE_GETTER(NODE_CommandIsDone, ICommand, bool, n.IsDone(true))
