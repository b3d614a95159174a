import { useEffect, useState } from 'react';

/** The current time, renewed every `everyMs`, so texts such as "Synced 4 min ago" keep up. */
export function useClock(everyMs: number): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}
