// The page's entry: loads the start-up module, which does everything else.
import "./styles.css";

void import("./frame/boot").then((m) => m.boot());
