import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./frame/App";
import "./styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The first frame with the page's own content: the start-up mark that the benchmark reads.
requestAnimationFrame(() =>
  setTimeout(() => {
    performance.mark("tolvenar-first-paint");
    console.info(`[paint] first ${performance.now().toFixed(1)}`);
  }, 0),
);
