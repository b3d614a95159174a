export function ConversationSkeleton() {
  return (
    <div className="flex h-full min-w-0 flex-1 flex-col bg-bg" aria-busy="true" aria-label="Loading conversation" role="status">
      <div className="h-12 shrink-0 border-b border-border bg-surface" />
      <div className="mx-auto w-full max-w-[820px] px-8 pt-7">
        <div className="skeleton h-6 w-3/5" />
        <div className="mt-6 rounded-[12px] border border-border bg-surface p-5">
          <div className="flex items-center gap-3">
            <div className="skeleton size-9 rounded-full!" />
            <div>
              <div className="skeleton h-3.5 w-40" />
              <div className="skeleton mt-2 h-3 w-56" />
            </div>
          </div>
          {[92, 88, 95, 70, 40].map((w) => (
            <div key={w} className="skeleton mt-3.5 h-3.5" style={{ width: `${w}%` }} />
          ))}
        </div>
      </div>
    </div>
  );
}
