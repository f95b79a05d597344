// The page's entry: loads the start-up module, which does everything else.
import "./styles.css";

// The areas register their dialogs, layers and entry points before the start-up runs.
void Promise.all([import("./signin/register"), import("./tour/register"), import("./samples")])
  .then(() => import("./app/boot"))
  .then((m) => m.boot());
