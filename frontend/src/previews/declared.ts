// The entries a zip declares, read from its last bytes before the whole file is read: an archive
// or an office document of more entries than its reader takes is refused at once.
import { OverBudget } from "./budget";
import { ARCHIVE, ZIP_TAIL, declaredEntries } from "./decoders";
import { readRange, type PreviewFile } from "./source";

/** `key`: the reason told, in the kind's own words. */
export async function refuseOverfull(file: PreviewFile, head: Uint8Array, key = "pv.bombEntries"): Promise<void> {
  const size = file.size ?? 0;
  if (head[0] !== 0x50 || head[1] !== 0x4b || size <= ZIP_TAIL) return;
  const count = declaredEntries(await readRange(file, size - ZIP_TAIL, ZIP_TAIL), size - ZIP_TAIL);
  if (count !== null && count > ARCHIVE.entries) throw new OverBudget({ key, args: { max: ARCHIVE.entries } });
}
