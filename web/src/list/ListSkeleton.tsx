/** Nine placeholder rows while the first rows load. */
export function ListSkeleton() {
  return (
    <div aria-busy="true" aria-label="Loading messages" role="status">
      {Array.from({ length: 9 }, (_, i) => (
        <div key={i} className="h-[78px] border-b border-border/70 pt-3 pr-4 pb-3 pl-5">
          <div className="flex items-center gap-3">
            <div className="skeleton h-3.5 max-w-[45%] flex-1" />
            <div className="skeleton ml-auto h-3 w-10" />
          </div>
          <div className="skeleton mt-2.5 h-3 w-3/4" />
          <div className="skeleton mt-2 h-3 w-[90%]" />
        </div>
      ))}
    </div>
  );
}
