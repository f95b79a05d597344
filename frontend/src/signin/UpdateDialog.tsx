// The update dialog: the version section, checking at once.
import { Dialog } from "../frame/primitives/primitives";
import { translate as t } from "../frame/texts/texte";
import { closeDialog } from "../frame/ui";
import { UpdateSection } from "./UpdateSection";
import "./signin.css";
import "./about.css";

export default function UpdateDialog() {
  return (
    <Dialog title={t("update.checkForUpdates")} width={520} onClose={closeDialog} closeLabel={t("common.close")}>
      <UpdateSection checkAtOnce />
    </Dialog>
  );
}
