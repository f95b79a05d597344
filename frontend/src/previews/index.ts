// File previews: the kind registry, the preview pane and the quick-look overlay. The views give a
// `PreviewFile` (a name and a way to read the bytes) and get the rendering.
export { PreviewPane } from "./Pane";
export { QuickLook } from "./QuickLook";
export { fileOfBytes, type PreviewFile, type Generated, type Spot } from "./source";
export { kindOf, CAPS, type Kind } from "./kinds";
