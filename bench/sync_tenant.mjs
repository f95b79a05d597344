// The synchronisation benchmarks' tenant at the mock: Anna in a company team, projects with a
// plan each and their tasks, and inbox mails, half of them older than the first read's 30 days.
export async function seedTenant(mock, { projects, tasks, mails }) {
  await mock.control("POST", "seed", {
    reset: true,
    users: [{ id: "u-anna", displayName: "Anna", mail: "anna@firma.test" }],
    groups: [{ id: "g-team", displayName: "Firma", owners: ["u-anna"], members: [], team: true }],
  });
  const { access_token } = await (await fetch(`${mock.url}/token`, { method: "POST", body: JSON.stringify({ user: "anna@firma.test" }) })).json();
  const asAnna = async (method, path, body) => (await fetch(`${mock.url}/v1.0${path}`, { method, headers: { authorization: `Bearer ${access_token}`, "content-type": "application/json" }, body: JSON.stringify(body) })).json();
  const planIds = [];
  for (let p = 0; p < projects; p++) {
    const plan = await asAnna("POST", "/planner/plans", { title: `Haus ${p + 1}`, container: { url: "https://graph.microsoft.com/v1.0/groups/g-team" } });
    const bucket = await asAnna("POST", "/planner/buckets", { planId: plan.id, name: "Offen" });
    const count = Math.floor(tasks / projects) + (p < tasks % projects ? 1 : 0);
    if (count) await mock.control("POST", "big", { path: "/planner/tasks", count, template: { planId: plan.id, bucketId: bucket.id, title: `Aufgabe ${p + 1}.{i}` } });
    planIds.push(plan.id);
  }
  const mailsAt = (daysAgo, count, tag) =>
    mock.control("POST", "big", { path: "/users/u-anna/mailFolders/inbox/messages", count, template: { subject: `Anfrage ${tag}{i}`, receivedDateTime: new Date(Date.now() - daysAgo * 86400_000 - 3600_000).toISOString(), isRead: true, from: { emailAddress: { name: "Kunde {i}", address: "kunde{i}@extern.test" } }, body: { contentType: "text", content: "Guten Tag, Nummer {i}." } } });
  await mailsAt(0, Math.ceil(mails / 2), "");
  await mailsAt(60, Math.floor(mails / 2), "alt ");
  return planIds;
}
