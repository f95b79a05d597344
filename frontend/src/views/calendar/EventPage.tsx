// The event page: title, time, all-day, location, Teams, room, repetition, reminder, show-as,
// attendees with responses and availability, project and done mark; "this event only" or the
// whole series for an occurrence; the notes of invitations and read-only calendars.
import { MapPin, Trash2, Copy, X } from "lucide-react";
import { useState } from "react";

import { addDays, weekdayOf } from "../../frame/dates";
import { platform } from "../../frame/platform";
import { selectItem } from "../../frame/route";
import { translate as t } from "../../frame/texts/texte";
import { toast } from "../../frame/ui";
import { runOp } from "../../state/op";
import { getMode, undoThis, useAppState, type AppState } from "../../state/store";
import { deleteEvent, deleteSeries, duplicateEvent, markDone, patchEvent, respond, setEventProject, setRecurrence, timeRefusal } from "../../model/calendar/ops";
import { attendeeSuggestions, type Suggestion } from "../../model/calendar/suggest";
import {
  busyOf,
  extraNamesOf,
  findEntry,
  findFreeSlot,
  ms,
  otherProjectLinks,
  ownDayOf,
  projectAddress,
  patternText,
  REMINDERS,
  roomsOf,
  roomTaken,
  type CalendarEvent,
  type Freq,
} from "../../model/calendar/records";
import { projectById } from "../../model/projects/records";
import { atTime, clockTurns, dayOf, fmtDate, fmtRange, hhmmOf, retime } from "./entries";
import { DateField, ProjectSelect, TimeField } from "./fields";
import { useSchedule } from "./useSchedule";

const undo = () => ({ label: t("cv.undo"), run: undoThis() });
const FREQS: Freq[] = ["daily", "weekdays", "weekly", "monthly", "yearly"];
const SHOW = ["busy", "free", "tentative", "oof", "elsewhere"] as const;
const MAP_SEARCH = "https://www.openstreetmap.org/search?query=";

interface Person {
  key: string;
  name: string;
  email?: string;
  personId?: string;
  response: string;
  optional: boolean;
}

// The owner first, then invited people, outside attendees and those attending without invitation.
function attendeesOf(s: AppState, e: CalendarEvent): Person[] {
  const opt = new Set(e.optional ?? []);
  const resp = e.responses ?? {};
  const out: Person[] = [];
  for (const id of e.attendeeIds ?? []) {
    const p = s.people.find((x) => x.id === id);
    const email = String(p?.email ?? "").toLowerCase();
    out.push({ key: id, name: String(p?.name ?? id), email, personId: id, response: resp[email] ?? "none", optional: opt.has(email) });
  }
  for (const x of e.external ?? []) {
    const email = x.email.toLowerCase();
    out.push({ key: email, name: x.name || x.email, email, response: resp[email] ?? "none", optional: opt.has(email) });
  }
  for (const name of extraNamesOf(e.description)) out.push({ key: "extra:" + name, name, response: "extra", optional: false });
  return out;
}

// "Name <address>" or a bare address.
function typedAddress(text: string): { name: string; email: string } | null {
  const m = /^(.*)<\s*([^\s<>@]+@[^\s<>@]+\.[^\s<>@]+)\s*>$/.exec(text.trim());
  if (m) return { name: m[1].trim(), email: m[2] };
  const bare = text.trim();
  return /^[^\s@]+@[^\s@]*\.[^\s@]+$/.test(bare) && bare.indexOf("@") < bare.lastIndexOf(".") ? { name: "", email: bare } : null;
}

export function EventPage({ id, onClose }: { id: string; onClose: () => void }) {
  const s = useAppState();
  const e = findEntry(s, id);
  if (!e) {
    return (
      <aside className="cv-side" data-testid="cv-event">
        <p className="cv-muted">{t("cv.notFound")}</p>
      </aside>
    );
  }
  return <EventBody s={s} e={e} id={id} onClose={onClose} />;
}

function EventBody({ s, e, id, onClose }: { s: AppState; e: CalendarEvent; id: string; onClose: () => void }) {
  const [whole, setWhole] = useState(false);
  const [adding, setAdding] = useState("");
  const isOccurrence = !!e.seriesId && id.includes("@");
  const series = isOccurrence ? findEntry(s, e.seriesId!) : e.recurrence ? e : undefined;
  const foreign = !!series?.recurrence?.foreign;
  const refusal = timeRefusal(s, e);
  const locked = !!e.readOnly;
  const owner = s.people.find((p) => p.id === e.ownerId);

  const patch = (fields: Partial<CalendarEvent>, opts: { toastText?: string } = {}) => {
    const r = runOp(patchEvent, { id, fields, series: isOccurrence && whole });
    if (!r.ok) return void (r.reason && toast(r.reason));
    if (r.id && r.id !== id && !(isOccurrence && whole)) selectItem(r.id);
    if (opts.toastText) toast(opts.toastText, undo());
  };
  // a colleague's or linked event takes its project for the whole series
  const setProject = (v: string) => {
    const r = runOp(setEventProject, { id, projectId: v || null, series: isOccurrence && whole });
    if (!r.ok) return void (r.reason && toast(r.reason));
    if (r.id && r.id !== id) selectItem(r.id);
  };
  const fromProject = projectAddress(s, e.projectId);
  const otherLinks = otherProjectLinks(s, e);
  const projectName = (pid: string) => projectById(s, pid)?.name ?? pid;
  const setTimes = (a: number, z: number, kept?: boolean) => {
    patch({ start: new Date(a).toISOString(), end: new Date(z).toISOString() }, kept ? { toastText: t("cal.err.endKept") } : {});
  };
  const times = (change: Parameters<typeof retime>[2]) => {
    const r = retime(ms(e.start), ms(e.end), change);
    setTimes(r.start, r.end, r.kept);
  };
  const multiDay = dayOf(e.start) !== dayOf(ms(e.end) - 1);
  const people = attendeesOf(s, e);
  const counts = { accepted: 0, declined: 0, open: 0 };
  for (const p of people) if (p.response === "accepted") counts.accepted++;
    else if (p.response === "declined") counts.declined++;
    else if (p.response !== "extra") counts.open++;

  const addAttendee = () => {
    const text = adding.trim();
    if (!text) return;
    const low = text.toLowerCase();
    const person = s.people.find((p) => p.id !== e.ownerId && (String(p.name ?? "").toLowerCase().includes(low) || String(p.email ?? "").toLowerCase() === (typedAddress(text)?.email.toLowerCase() ?? low)));
    if (person && !(e.attendeeIds ?? []).includes(person.id)) patch({ attendeeIds: [...(e.attendeeIds ?? []), person.id] });
    else {
      const addr = typedAddress(text);
      if (!addr) return void toast(t("cv.att.newContact", { text }));
      if (!(e.external ?? []).some((x) => x.email.toLowerCase() === addr.email.toLowerCase())) patch({ external: [...(e.external ?? []), addr] });
    }
    setAdding("");
  };
  const suggestions = attendeeSuggestions(s, e, adding);
  const invite = (x: Suggestion) => {
    if (x.kind === "person") patch({ attendeeIds: [...(e.attendeeIds ?? []), x.id] });
    else patch({ external: [...(e.external ?? []), { name: x.name, email: x.email }] });
    setAdding("");
  };
  const removeAttendee = (p: Person) => {
    const optional = (e.optional ?? []).filter((x) => x !== p.email);
    if (p.personId) patch({ attendeeIds: (e.attendeeIds ?? []).filter((x) => x !== p.personId), optional: optional.length ? optional : undefined });
    else patch({ external: (e.external ?? []).filter((x) => x.email.toLowerCase() !== p.email), optional: optional.length ? optional : undefined });
  };
  const toggleOptional = (p: Person) => {
    if (!p.email) return;
    const set = new Set(e.optional ?? []);
    if (set.has(p.email)) set.delete(p.email);
    else set.add(p.email);
    patch({ optional: set.size ? [...set] : undefined });
  };
  const setRoom = (room: string) => {
    if (room) {
      const taken = roomTaken(s, room, e.start, e.end, id);
      if (taken) return void toast(t("cal.err.roomTaken", { room }));
      patch({ room, ...(e.location ? {} : { location: room }) });
    } else patch({ room: undefined, ...(e.location === e.room ? { location: undefined } : {}) });
  };
  const setFreq = (f: string) => {
    const r = runOp(setRecurrence, { id: series?.id ?? id, recurrence: f ? { freq: f as Freq, interval: 1, ...(f === "weekly" ? { days: [weekdayOf(ownDayOf(series ?? e))] } : {}), ...(series?.recurrence?.until ? { until: series.recurrence.until } : {}) } : null });
    if (!r.ok && r.reason) toast(r.reason);
  };

  // availability: owner and attendees over 07:00–19:00 of the event's day; calendars the state
  // holds are read from it, the others asked for
  const day = dayOf(e.start);
  const barFrom = atTime(day, "07:00");
  const barTo = atTime(day, "19:00");
  const inState = (pid: string) => pid === s.me || s.events.some((x) => x.ownerId === pid && x.id !== e.id && x.id !== e.seriesId);
  const rows = [{ id: e.ownerId, name: String(owner?.name ?? e.ownerId), email: String(owner?.email ?? "") }, ...people.filter((p) => p.response !== "extra").map((p) => ({ id: p.personId ?? "", name: p.name, email: p.email ?? "" }))];
  const asked = rows.filter((r) => !(r.id && inState(r.id)) && r.email).map((r) => r.email.toLowerCase());
  const schedule = useSchedule(asked, day);
  const isSelf = (b: { start: number; end: number }) => b.start === ms(e.start) && b.end === ms(e.end);
  const busyRows = rows.map((r) => {
    if (r.id && inState(r.id)) return { ...r, known: true, busy: busyOf(s, [r.id], new Date(barFrom), new Date(barTo)).filter((b) => !isSelf(b)) };
    const got = schedule?.get(r.email.toLowerCase());
    return { ...r, known: !!got && typeof got === "object" && "busy" in got, busy: got && typeof got === "object" && "busy" in got ? got.busy.filter((b) => !isSelf(b)) : [] };
  });
  const unknown = schedule ? busyRows.filter((r) => !r.known) : [];
  const clashing = busyRows.slice(1).filter((r) => r.busy.some((b) => b.start < ms(e.end) && b.end > ms(e.start)));
  const moveToFree = () => {
    const outside = busyRows.filter((r) => !(r.id && inState(r.id))).flatMap((r) => r.busy);
    const slot = findFreeSlot(s, { people: rows.filter((r) => r.id && inState(r.id)).map((r) => r.id), minutes: Math.max(15, (ms(e.end) - ms(e.start)) / 60_000), now: new Date(), busy: outside });
    if (!slot) return void toast(t("cv.avail.noSlot"));
    setTimes(ms(slot.start), ms(slot.end));
  };

  const demo = getMode() === "demo";

  return (
    <aside className="cv-side" data-testid="cv-event">
      <header className="cv-side-head">
        <input
          className="cv-title-input"
          key={e.title}
          defaultValue={e.title}
          aria-label={t("cv.f.title")}
          data-testid="cv-title"
          disabled={locked}
          onBlur={(ev) => ev.target.value.trim() && ev.target.value.trim() !== e.title && patch({ title: ev.target.value })}
        />
        <button className="icon-btn" aria-label={t("cv.close")} onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      {locked && <p className="cv-note">{t("cal.err.readOnly", { name: String(owner?.name ?? e.ownerId) })}</p>}
      {e.mailId && <p className="cv-note">{t("cv.fromMail")}</p>}
      {isOccurrence && !locked && (
        <div className="cv-scope" role="radiogroup" aria-label={t("cv.scope")}>
          <span>{t("cv.scope")}</span>
          <label>
            <input type="radio" checked={!whole} onChange={() => setWhole(false)} /> {t("cv.scope.one")}
          </label>
          <label>
            <input type="radio" checked={whole} onChange={() => setWhole(true)} data-testid="cv-scope-series" /> {t("cv.scope.series")}
          </label>
        </div>
      )}
      {refusal && !locked ? (
        <p className="cv-note">
          {fmtDate(day)} {fmtRange({ start: ms(e.start), end: ms(e.end), allDay: e.allDay })} · {t("cv.invited")}
        </p>
      ) : (
        <div className="cv-row">
          <DateField label={t("cv.f.day")} value={day} disabled={locked} onChange={(d) => times({ day: d })} testId="cv-day" />
          {!e.allDay && <TimeField label={t("cv.f.start")} value={hhmmOf(e.start)} disabled={locked} onChange={(v) => times({ start: v })} testId="cv-start" />}
          {!e.allDay && <TimeField label={t("cv.f.end")} value={hhmmOf(e.end)} disabled={locked} onChange={(v) => times({ end: v })} testId="cv-end" />}
          {multiDay && <DateField label={t("cv.f.endDay")} value={dayOf(ms(e.end) - 1)} disabled={locked} onChange={(d) => times({ endDay: d })} />}
          <label className="cv-check">
            <input
              type="checkbox"
              checked={!!e.allDay}
              disabled={locked}
              onChange={(ev) => {
                const a = ev.target.checked ? atTime(day, "00:00") : atTime(day, "09:00");
                const z = ev.target.checked ? atTime(day, "23:59") : atTime(day, "10:00");
                patch({ allDay: ev.target.checked, start: new Date(a).toISOString(), end: new Date(z).toISOString() });
              }}
            />
            {t("cv.f.allDay")}
          </label>
        </div>
      )}
      {!(refusal && !locked) && !e.allDay && clockTurns(ms(e.start), ms(e.end)) && (
        <p className="cv-note" data-testid="cv-range">
          {fmtRange({ start: ms(e.start), end: ms(e.end) })}
        </p>
      )}
      <div className="cv-row">
        <label className="cv-field grow">
          <span>{t("cv.f.location")}</span>
          <input key={e.location ?? ""} defaultValue={e.location ?? ""} disabled={locked} onBlur={(ev) => ev.target.value !== (e.location ?? "") && patch({ location: ev.target.value.trim() || undefined })} />
        </label>
        {!e.location && fromProject && !locked && (
          <button className="link" data-testid="cv-location-from-project" title={fromProject} onClick={() => patch({ location: fromProject })}>
            {t("cv.f.fromProject")}
          </button>
        )}
        {e.location && (
          <button className="icon-btn" aria-label={t("cv.f.map")} data-tip={t("cv.f.map")} onClick={() => void platform.openUrl(MAP_SEARCH + encodeURIComponent(e.location!))}>
            <MapPin size={16} />
          </button>
        )}
      </div>
      <label className="cv-check">
        <input type="checkbox" checked={!!e.online} disabled={locked || (!!e.online && !!e.graph)} onChange={(ev) => patch({ online: ev.target.checked || undefined })} />
        {t("cv.f.online")}
      </label>
      {e.online && e.graph && <p className="cv-muted small">{t("cv.f.onlineKept")}</p>}
      {e.online && (e.joinUrl ? <button className="link" onClick={() => void platform.openUrl(e.joinUrl!)}>{t("cv.f.join")}</button> : <p className="cv-muted small">{t("cv.f.joinLater")}</p>)}
      <label className="cv-field">
        <span>{t("cv.f.room")}</span>
        {demo ? (
          <select value={e.room ?? ""} disabled={locked} onChange={(ev) => setRoom(ev.target.value)}>
            <option value="">{t("cv.f.noRoom")}</option>
            {roomsOf(s).map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        ) : (
          <span>{e.room || t("cv.f.noRoom")}</span>
        )}
      </label>
      <div className="cv-row">
        <label className="cv-field">
          <span>{t("cv.f.repeat")}</span>
          {foreign ? (
            <span>{t("cal.rec.foreign")}</span>
          ) : (
            <select value={series?.recurrence?.freq ?? ""} disabled={locked} onChange={(ev) => setFreq(ev.target.value)} data-testid="cv-repeat">
              <option value="">{t("cv.f.repeatNone")}</option>
              {FREQS.map((f) => (
                <option key={f} value={f}>
                  {t(`cv.freq.${f}`)}
                </option>
              ))}
            </select>
          )}
        </label>
        {series?.recurrence && !foreign && (
          <DateField
            label={t("cv.f.until")}
            value={series.recurrence.until ?? addDays(ownDayOf(series), 365)}
            onChange={(d) => runOp(setRecurrence, { id: series.id, recurrence: { ...series.recurrence!, until: d } })}
          />
        )}
      </div>
      {series?.recurrence && !foreign && <p className="cv-muted small">{patternText(series.recurrence, ownDayOf(series), fmtDate)}</p>}
      <div className="cv-row">
        <label className="cv-field">
          <span>{t("cv.f.reminder")}</span>
          <select value={String(e.reminderMin ?? 15)} disabled={locked} onChange={(ev) => patch({ reminderMin: Number(ev.target.value) })}>
            {REMINDERS.map((m) => (
              <option key={m} value={m}>
                {t(`cv.rem.${m}`)}
              </option>
            ))}
          </select>
        </label>
        <label className="cv-field">
          <span>{t("cv.f.showAs")}</span>
          <select value={e.showAs ?? "busy"} disabled={locked} onChange={(ev) => patch({ showAs: ev.target.value === "busy" ? undefined : (ev.target.value as CalendarEvent["showAs"]) })}>
            {SHOW.map((v) => (
              <option key={v} value={v}>
                {t(`cv.show.${v}`)}
              </option>
            ))}
          </select>
        </label>
      </div>
      {e.isOrganizer === false && (
        <label className="cv-field">
          <span>{t("cv.resp.mine")}</span>
          <select
            value={e.response ?? ""}
            onChange={(ev) => {
              const r = runOp(respond, { id, response: ev.target.value as "accepted" });
              if (r.ok) toast(t("cal.label.response"), undo());
            }}
          >
            <option value="" disabled>
              {t("cv.resp.none")}
            </option>
            {(["accepted", "tentative", "declined"] as const).map((r) => (
              <option key={r} value={r}>
                {t(`cv.resp.${r}`)}
              </option>
            ))}
          </select>
        </label>
      )}
      <section className="cv-attendees">
        <h4>
          {t("cv.f.attendees")} <small className="cv-muted">{t("cv.resp.summary", counts)}</small>
        </h4>
        {people.map((p) => (
          <div key={p.key} className="cv-att" data-testid="cv-att">
            <span className="grow">
              {p.name}
              {p.optional ? " (optional)" : ""}
              <small className="cv-muted">{t(`cv.resp.${p.response}`)}</small>
            </span>
            {!refusal && p.email && (
              <button className="link small" onClick={() => toggleOptional(p)}>
                {p.optional ? t("cv.att.required") : t("cv.att.optional")}
              </button>
            )}
            {!refusal && p.response !== "extra" && (
              <button className="icon-btn" aria-label={t("cv.att.remove")} onClick={() => removeAttendee(p)}>
                <X size={14} />
              </button>
            )}
          </div>
        ))}
        {refusal ? (
          <p className="cv-muted small">{t("cv.att.organizerSets")}</p>
        ) : (
          <>
            <input className="cv-add" value={adding} placeholder={t("cv.f.addAttendee")} onChange={(ev) => setAdding(ev.target.value)} onKeyDown={(ev) => ev.key === "Enter" && addAttendee()} data-testid="cv-add-attendee" />
            {suggestions.length > 0 && (
              <ul className="cv-suggest" data-testid="cv-suggest">
                {suggestions.map((x) => (
                  <li key={`${x.kind}:${x.id}`}>
                    <button onClick={() => invite(x)}>
                      {x.name} <small className="cv-muted">{x.email}</small>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </section>
      {!e.allDay && rows.length > 1 && (
        <section className="cv-avail" data-testid="cv-avail">
          <h4>{t("cv.avail")}</h4>
          {busyRows.map((r) => (
            <div key={r.id || r.email} className="cv-avail-row">
              <span className="cv-avail-name">{r.name}</span>
              <div className="cv-avail-bar">
                {r.busy.map((b, i) => (
                  <span key={i} className="cv-avail-busy" style={{ left: `${((Math.max(b.start, barFrom) - barFrom) / (barTo - barFrom)) * 100}%`, width: `${((Math.min(b.end, barTo) - Math.max(b.start, barFrom)) / (barTo - barFrom)) * 100}%` }} />
                ))}
                <span className="cv-avail-self" style={{ left: `${((ms(e.start) - barFrom) / (barTo - barFrom)) * 100}%`, width: `${((ms(e.end) - ms(e.start)) / (barTo - barFrom)) * 100}%` }} />
              </div>
            </div>
          ))}
          {unknown.length > 0 && <p className="cv-muted small">{t("cv.avail.unknown", { names: unknown.map((r) => r.name).join(", ") })}</p>}
          {clashing.length > 0 && (
            <p className="cv-warn">
              {clashing.length === 1 ? t("cv.avail.busyOne", { name: clashing[0].name }) : t("cv.avail.busyMany", { count: clashing.length })}{" "}
              {!refusal && (
                <button className="link" onClick={moveToFree}>
                  {t("cv.avail.move")}
                </button>
              )}
            </p>
          )}
        </section>
      )}
      <ProjectSelect value={e.projectId ?? ""} empty={t("cv.f.noProject")} disabled={locked} onChange={setProject} testId="cv-project" />
      {otherLinks.map((x) => (
        <p key={x.ownerId + x.projectId} className="cv-warn small" data-testid="cv-other-link">
          {t("cv.f.alsoLinked", { project: projectName(x.projectId), name: String(s.people.find((p) => p.id === x.ownerId)?.name ?? x.ownerId) })}
        </p>
      ))}
      {e.projectId && (
        <label className="cv-check">
          <input type="checkbox" checked={!!e.doneAt} onChange={(ev) => runOp(markDone, { id, done: ev.target.checked })} />
          {t("cv.f.done")}
        </label>
      )}
      {!locked && (
        <footer className="cv-side-foot">
          <button
            onClick={() => {
              const r = runOp(duplicateEvent, { id });
              if (r.ok && r.id) (toast(t("cal.label.copied"), undo()), selectItem(r.id));
            }}
          >
            <Copy size={14} /> {t("cv.duplicate")}
          </button>
          <button
            className="danger"
            data-testid="cv-delete"
            onClick={() => {
              const r = runOp(isOccurrence && whole ? deleteSeries : deleteEvent, { id });
              if (r.ok) (toast(t(isOccurrence && whole ? "cal.label.seriesDeleted" : "cal.label.deleted"), undo()), onClose());
            }}
          >
            <Trash2 size={14} /> {isOccurrence && whole ? t("cv.deleteSeries") : t("cv.delete")}
          </button>
        </footer>
      )}
    </aside>
  );
}
