// Stands in for a window view whose module is not part of this build yet.
export default function PlaceholderView() {
  return <div className="h-full w-full" />;
}
