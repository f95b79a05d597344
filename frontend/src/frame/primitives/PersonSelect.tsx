// A choice of one person, or nobody: the lead of a project, the assignee of a task.
import type { ChangeEvent } from "react";

export function PersonSelect(p: { people: readonly { id: string; name?: unknown }[]; value: string; nobody: string; onChange: (id: string) => void; testId?: string }) {
  return (
    <select value={p.value} onChange={(e: ChangeEvent<HTMLSelectElement>) => p.onChange(e.target.value)} data-testid={p.testId}>
      <option value="">{p.nobody}</option>
      {p.people.map((x) => (
        <option key={x.id} value={x.id}>
          {String(x.name)}
        </option>
      ))}
    </select>
  );
}
