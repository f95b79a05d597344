// The state's long lists are sealed instead of frozen. The window's engine moves a frozen array's
// items into a store of their own, where every read is a look-up (filtering 200,000 records took
// 145 ms against 21), and answers Object.isFrozen of such an array item by item (165 ms for
// 200,000 files), which immer asks of every list at every change. A sealed list answers
// Object.isFrozen as a frozen one does, so immer's walk and the per-list indexes pass it by as
// before; nothing changes a state's list in place either way.
const sealed = new WeakSet<object>();
const nativeIsFrozen = Object.isFrozen;

Object.isFrozen = (o: unknown): boolean => (typeof o === "object" && o !== null && sealed.has(o)) || nativeIsFrozen(o);

export function sealList<T extends unknown[]>(list: T): T {
  sealed.add(list);
  return list;
}
