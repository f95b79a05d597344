// Free/busy of the addresses whose calendars the state does not hold, from the event's day on
// (the free slot search looks two weeks ahead), while a connection to Microsoft 365 is there.
import { useEffect, useState } from "react";

import { appLog } from "../../frame/log";
import { graphTransport } from "../../sync/graph/boot";
import { getSchedule, type Schedule } from "../../model/calendar/schedule";

export function useSchedule(addresses: string[], day: string): Map<string, Schedule> | null {
  const [got, setGot] = useState<Map<string, Schedule> | null>(null);
  const key = addresses.join(",");
  useEffect(() => {
    const graph = graphTransport();
    if (!graph || !addresses.length) return void setGot(null);
    let live = true;
    getSchedule(graph, addresses, day).then(
      (m) => live && setGot(m),
      (e) => {
        appLog("warn", "kalender", `Belegung nicht gelesen: ${e instanceof Error ? e.message : String(e)}`);
        if (live) setGot(new Map(addresses.map((a) => [a.toLowerCase(), "unknown" as const])));
      },
    );
    return () => void (live = false);
  }, [key, day]); // eslint-disable-line react-hooks/exhaustive-deps
  return got;
}
