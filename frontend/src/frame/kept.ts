// A value worked out of a list and a few other inputs, kept with the list while the inputs stay
// the same (each compared with Object.is). A view is drawn anew at each click of its tab; what it
// works out of thousands of records is then made once per version of what it reads instead of
// once per drawing. One value per slot and list; it goes with the list.
const perList = new WeakMap<object, Map<string, { inputs: readonly unknown[]; value: unknown }>>();

export function keptWith<T>(list: object, slot: string, inputs: readonly unknown[], make: () => T): T {
  let slots = perList.get(list);
  if (!slots) perList.set(list, (slots = new Map()));
  const k = slots.get(slot);
  if (k && k.inputs.length === inputs.length && k.inputs.every((x, i) => Object.is(x, inputs[i]))) return k.value as T;
  const value = make();
  slots.set(slot, { inputs, value });
  return value;
}
